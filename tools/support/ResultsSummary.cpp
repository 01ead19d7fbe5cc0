/*
 * Builds the report people read after a scan. ResultsSummary writes a fixed sequence of lines: the
 * tracer's identity, the trace formats, what arrived per eye, a right/left table of results, the
 * bridge, frame type and tilt, and then the messages. The store's eyes[0] is the right eye and
 * eyes[1] the left. Fixed and Row format values into stack buffers. Every text from the tracer
 * passes through PrintableText before it is written.
 */
#include "support/ResultsSummary.h"

#include "platform/CodePage.h"
#include "support/TraceReceipt.h"

#include <array>
#include <cstdio>

namespace kelvora {
namespace {

// Rounds to `decimals` places with printf; a value that is not finite prints as printf spells it.
// The largest finite float has 39 integer digits, so even with a sign and three decimals the text
// stays well under 64 characters.
std::string Fixed(float value, int decimals) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.*f", decimals, static_cast<double>(value));
    return text.data();
}

// The precision is the label's size because a string_view need not end in NUL. The label is padded
// to at least 22 columns and each value is right-aligned in 14. snprintf cuts any row longer than
// 159 characters.
std::string Row(std::string_view label, const std::string& right, const std::string& left) {
    std::array<char, 160> text{};
    std::snprintf(text.data(), text.size(), "  %-22.*s %14s %14s\n", static_cast<int>(label.size()),
                  label.data(), right.c_str(), left.c_str());
    return text.data();
}

std::string Quoted(std::string_view bytes) {
    return "\"" + PrintableText(bytes) + "\"";
}

// "400 of 400 radii, 400 of 400 Z heights" for one eye's runs; "nothing" when no header came.
std::string EyeReceived(const TFrameJob& job, std::size_t eye) {
    // A receipt with declared < 0 means no header came for that run, so it adds nothing. The ", "
    // separator goes only between two parts.
    std::string out;
    const auto run = [&out](const PointReceipt& receipt, const char* what) {
        if (receipt.declared < 0) {
            return;
        }
        out += out.empty() ? "" : ", ";
        out +=
            std::to_string(receipt.stored) + " of " + std::to_string(receipt.declared) + " " + what;
    };
    run(job.radiiReceipt[eye], "radii");
    run(job.heightsReceipt[eye], "Z heights");
    return out.empty() ? "nothing" : out;
}

std::string EyesTraced(const TFrameJob& job) {
    if (job.rightTraced && job.leftTraced) {
        return "right and left";
    }
    if (job.rightTraced) {
        return "right (left is its mirror image)";
    }
    if (job.leftTraced) {
        return "left (right is its mirror image)";
    }
    return "none";
}

} // namespace

// The check runs on the decoded character, not the raw byte. C0 controls, DEL, and any byte that
// decodes into the C1 range 0x80–0x9F become a \x escape: byte 0x1B gives "\x1B". Bytes that
// Windows-1252 maps to printable characters pass through.
std::string PrintableText(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        const char16_t character = Windows1252ToUnicode(byte);
        if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
            std::array<char, 8> escape{};
            std::snprintf(escape.data(), escape.size(), "\\x%02X", static_cast<unsigned>(byte));
            out += escape.data();
        } else {
            // Each byte is converted on its own and yields one to three UTF-8 bytes.
            out += Windows1252ToUtf8(std::string_view(&c, 1));
        }
    }
    return out;
}

std::string ResultsSummary(const ResultStore& store, const TFrameJob& job, int scanMode,
                           const std::vector<std::string>& consoleMessages) {
    const std::vector<std::string> messages = MessagesWithNotes(consoleMessages, job);
    const EyeResults& right = store.eyes[0];
    const EyeResults& left = store.eyes[1];
    std::string out;
    out += "Tracer: DEF " + Quoted(job.defText) + ", MODEL " + Quoted(job.modelText) + ", JOB " +
           Quoted(job.jobText) + "\n";
    out += "Trace: format " + std::to_string(job.traceFormat) + ", " +
           std::to_string(job.tracePointCount) + " points; Z format " +
           std::to_string(job.zFormat) + ", " + std::to_string(job.zPointCount) +
           " points; eyes traced: " + EyesTraced(job) + "\n";
    // Without a trace, one "no trace" replaces the per-eye counts.
    out += "Received: " +
           (TraceArrived(job) ? "right " + EyeReceived(job, 0) + "; left " + EyeReceived(job, 1)
                              : std::string("no trace")) +
           "\n";
    out += "Results (scan mode " + std::to_string(scanMode) + "):\n";
    out += Row("", "right", "left");
    out += Row("first radius (mm)", Fixed(right.RadioIni, 3), Fixed(left.RadioIni, 3));
    out += Row("box (mm)", Fixed(right.BoxH, 2) + " x " + Fixed(right.BoxV, 2),
               Fixed(left.BoxH, 2) + " x " + Fixed(left.BoxV, 2));
    out += Row("centre distance (mm)", Fixed(right.DistCentro, 2), Fixed(left.DistCentro, 2));
    out += Row("base curve (D)", Fixed(right.Base, 2), Fixed(left.Base, 2));
    out += Row("circumference (mm)", Fixed(right.Perimetro, 2), Fixed(left.Perimetro, 2));
    // The bridge comes from the job, while the half bridge comes from the exported store.
    out += "  bridge (mm): " + Fixed(job.dbl, 2) + " (half bridge " + Fixed(store.DistBorde, 2) +
           ")\n";
    out += "  frame type: " + std::to_string(store.FTYP) + "\n";
    out += "  tilt (degrees): " + Fixed(store.ZTILT, 2) + "\n";
    // The list is never empty when receipt notes were added, even if the console said nothing.
    if (messages.empty()) {
        out += "Messages: none\n";
    } else {
        out += "Messages:\n";
        for (const std::string& message : messages) {
            out += "  " + PrintableText(message) + "\n";
        }
    }
    return out;
}

} // namespace kelvora
