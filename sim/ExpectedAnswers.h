// What the system must answer in an OMA dialogue, stated by the tracer from what it has sent:
// its DEF=, its TRCFMT and ZFMT offers, its job request and the headers of its data, and the
// trace format the system is set to prefer. This is the tracer's own rule, written from the
// protocol; it never asks the system's code, so a system that answers otherwise is caught.
//
// Contract
// - Pure values; any thread. Fed in the order the packets were taken by the system (a packet
//   counts once it was acknowledged). One object per open of the line: what the system
//   chose in a pass stays with it into a further pass on the same line.
// - The format choice, one offer at a time, for trace offers and then for Z offers:
//   an offer is refused when
//     - its seventh character is "U" (uneven spacing: the system reads the spacing letter
//       there, where it stands with a one-digit format and a three-digit count),
//     - the DEF is exactly "SCN6REQ" and the format is 1,
//     - it has more than 800 points,
//     - its format is 2 or 4,
//     - the format in force is the preferred one and the offer's is another,
//     - an offer was accepted since the last initialization packet and had more points,
//     - the accepted trace offer is for both eyes ("B") and this offer is not;
//   otherwise it is accepted: it becomes the choice, and its format and count are in force.
//   An initialization packet starts a new choice (an offer accepted before it no longer
//   counts for the points, but its text stays the choice until another is accepted). The
//   headers of the data packet put their format and count in force without any test.
//   An offer whose format or count is not a whole number is taken as refused.
// - Values: the system keeps a value up to its first NUL and at most 20 characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

// A line the system must send: exactly `text`, or with `clock` `text` followed by the
// local clock's value (hhmm) of a moment within the exchange.
struct ExpectedLine {
    std::string text;
    bool clock = false;
    friend bool operator==(const ExpectedLine&, const ExpectedLine&) = default;
};

class ExpectedAnswers {
public:
    // `preferredFormat`: the trace format the system is set to prefer (its setting "tt"
    // minus 22; 3 by default).
    explicit ExpectedAnswers(int preferredFormat = 3) : preferred_(preferredFormat) {}

    // A session pass begins: the job request's request for an echo is forgotten.
    void StartPass() { echo_ = false; }
    // The initialization packet: DEF= and the offers (trace offers first).
    void InitPacket(std::string_view def, const std::vector<std::string>& traceOffers,
                    const std::vector<std::string>& zOffers);
    // The job request: its REQ= value, JOB=, and the offers it carries (a trace offer there
    // asks the system to repeat its choice in the job answer).
    void JobRequest(std::string_view request, std::string_view job,
                    const std::vector<std::string>& traceOffers,
                    const std::vector<std::string>& zOffers);
    // The data packet's headers: the trace format and count it declares, and the Z ones
    // when it carries heights.
    void DataHeaders(int traceFormat, int tracePoints, std::optional<int> zFormat,
                     std::optional<int> zPoints);

    // The chosen offers as offered; empty when none was ever accepted.
    const std::string& TraceChoice() const { return trace_.descriptor; }
    const std::string& ZChoice() const { return z_.descriptor; }

    // "ANS=INI", "STATUS=0", "DEF=<def>;<hhmm>", then "TRCFMT=<choice>" and "ZFMT=<choice>"
    // when there is one.
    std::vector<ExpectedLine> FormatAnswer() const;
    // "ANS=<request>", "JOB=<job>", "STATUS=0", then, when the job request carried a trace
    // offer, "TRCFMT=<choice>" (also when empty) and "ZFMT=<choice>" when there is one.
    std::vector<ExpectedLine> JobAnswer() const;

private:
    // One negotiation, trace or Z.
    struct Choice {
        int inForce = 0;        // the format in force
        int points = 0;         // its point count
        bool accepted = false;  // an offer was accepted since the last initialization packet
        std::string descriptor; // the accepted offer's text
    };

    void Consider(Choice& choice, std::string_view offer) const;
    void Offers(const std::vector<std::string>& traceOffers,
                const std::vector<std::string>& zOffers);

    int preferred_;
    Choice trace_;
    Choice z_;
    std::string def_;
    std::string request_;
    std::string job_;
    bool echo_ = false;
};

// The number `text` holds when it is a whole decimal number and nothing else.
std::optional<int> WholeNumber(std::string_view text);

} // namespace kelvora
