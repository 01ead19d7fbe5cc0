/*
 * Works out, without consulting the system, the lines the system must answer in an OMA dialogue.
 * The initialization packet and the job request pass their offers through Offers, which runs
 * Consider on each trace offer and then each Z offer against the two Choice records. DataHeaders
 * puts the data packet's format and count in force without any test. FormatAnswer and JobAnswer
 * then build the expected lines from def_, request_, job_, echo_ and the two choices. InitPacket
 * clears only the accepted flags, so a choice and its format in force carry over between passes.
 */
#include "sim/ExpectedAnswers.h"

#include <charconv>
#include <cstddef>

namespace kelvora {
namespace {

// Offers are cut to this length before they are judged, so the spacing letter and the fields are
// read from the kept text only.
constexpr std::size_t kKeptValue = 20;             // characters of a value the system keeps
constexpr int kMostOfferedPoints = 800;            // more points than this are refused
// Index 6 is the seventh character: in "1;400;U" it is the "U". In "1;40;U" the "U" sits at index
// 5 and is not seen.
constexpr std::size_t kSpacingAt = 6;              // where the system reads the spacing letter
constexpr std::string_view kStrictDef = "SCN6REQ"; // a tracer that takes no format 1

// The NUL cut comes first, then the length cut: "ABC\0DEF" keeps "ABC". Without a NUL, find gives
// npos and the whole value stays before the 20-character cut.
std::string Kept(std::string_view value) {
    value = value.substr(0, value.find('\0'));
    return std::string(value.substr(0, kKeptValue));
}

// Field `index` (from 0) of a text of fields separated by ";".
std::string_view Field(std::string_view text, std::size_t index) {
    // Skips `index` separators. If there are too few, the field is empty: Field("3;400;E;B", 3) is
    // "B", and Field("3;400", 3) is "".
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t split = text.find(';');
        if (split == std::string_view::npos) {
            return {};
        }
        text.remove_prefix(split + 1);
    }
    return text.substr(0, text.find(';'));
}

// Only a fourth field of exactly "B" counts; "BB" or " B" does not.
bool ForBothEyes(std::string_view offer) {
    return Field(offer, 3) == "B";
}

} // namespace

// from_chars takes a leading '-' but not '+' or spaces. Out-of-range or trailing text gives
// nullopt: "12a" fails because end stops at 'a'.
std::optional<int> WholeNumber(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Because of the points test, a later offer replaces an accepted one only with at least as many
// points. After "3;400" is accepted, "3;300" is refused and "3;500" is taken. Once the preferred
// format is in force, only that format gets in.
void ExpectedAnswers::Consider(Choice& choice, std::string_view offer) const {
    const std::optional<int> format = WholeNumber(Field(offer, 0));
    const std::optional<int> points = WholeNumber(Field(offer, 1));
    if (!format || !points) {
        return;
    }
    // The both-eyes test always reads the trace choice, for Z offers as well as trace ones.
    const bool refused = (offer.size() > kSpacingAt && offer[kSpacingAt] == 'U') ||
                         (def_ == kStrictDef && *format == 1) || *points > kMostOfferedPoints ||
                         *format == 2 || *format == 4 ||
                         (choice.inForce == preferred_ && *format != preferred_) ||
                         (choice.accepted && choice.points > *points) ||
                         (ForBothEyes(trace_.descriptor) && !ForBothEyes(offer));
    if (refused) {
        return;
    }
    choice.descriptor = Kept(offer);
    choice.inForce = *format;
    choice.points = *points;
    choice.accepted = true;
}

// Trace offers go first, because a trace choice made here feeds the both-eyes test that Z offers
// in the same call face.
void ExpectedAnswers::Offers(const std::vector<std::string>& traceOffers,
                             const std::vector<std::string>& zOffers) {
    for (const std::string& offer : traceOffers) {
        Consider(trace_, Kept(offer));
    }
    for (const std::string& offer : zOffers) {
        Consider(z_, Kept(offer));
    }
}

void ExpectedAnswers::InitPacket(std::string_view def, const std::vector<std::string>& traceOffers,
                                 const std::vector<std::string>& zOffers) {
    // Only the accepted flags are reset. The descriptors, formats in force and point counts stay,
    // so the preferred-format rule still applies from the previous pass.
    def_ = Kept(def);
    trace_.accepted = false;
    z_.accepted = false;
    Offers(traceOffers, zOffers);
}

void ExpectedAnswers::JobRequest(std::string_view request, std::string_view job,
                                 const std::vector<std::string>& traceOffers,
                                 const std::vector<std::string>& zOffers) {
    request_ = Kept(request);
    job_ = Kept(job);
    // The echo request is sticky: once one job request carries a trace offer, it stays set until
    // StartPass.
    echo_ = echo_ || !traceOffers.empty();
    Offers(traceOffers, zOffers);
}

void ExpectedAnswers::DataHeaders(int traceFormat, int tracePoints, std::optional<int> zFormat,
                                  std::optional<int> zPoints) {
    trace_.inForce = traceFormat;
    trace_.points = tracePoints;
    // Z is set only when both values are given; otherwise the Z choice keeps what it had.
    if (zFormat && zPoints) {
        z_.inForce = *zFormat;
        z_.points = *zPoints;
    }
}

std::vector<ExpectedLine> ExpectedAnswers::FormatAnswer() const {
    // The DEF line has its clock flag set, so the check expects "DEF=<def>;" followed by the local
    // hhmm.
    std::vector<ExpectedLine> lines = {
        {"ANS=INI", false}, {"STATUS=0", false}, {"DEF=" + def_ + ";", true}};
    if (!trace_.descriptor.empty()) {
        lines.push_back({"TRCFMT=" + trace_.descriptor, false});
    }
    if (!z_.descriptor.empty()) {
        lines.push_back({"ZFMT=" + z_.descriptor, false});
    }
    return lines;
}

std::vector<ExpectedLine> ExpectedAnswers::JobAnswer() const {
    std::vector<ExpectedLine> lines = {
        {"ANS=" + request_, false}, {"JOB=" + job_, false}, {"STATUS=0", false}};
    // With echo_ set, TRCFMT is expected even when no trace offer was ever accepted, as the bare
    // "TRCFMT=".
    if (echo_) {
        lines.push_back({"TRCFMT=" + trace_.descriptor, false});
        if (!z_.descriptor.empty()) {
            lines.push_back({"ZFMT=" + z_.descriptor, false});
        }
    }
    return lines;
}

} // namespace kelvora
