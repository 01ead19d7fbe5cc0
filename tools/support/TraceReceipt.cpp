/*
 * Turns a finished job's per-eye receipts into notes and JSON. Index 0 of radiiReceipt and
 * heightsReceipt is the right eye and index 1 the left, matching kEyeNames. A run whose declared
 * count is negative had no header: it gives no notes and shows as null. ReceiptNotes and
 * ReceiptJson both start from TraceArrived.
 */
#include "support/TraceReceipt.h"

#include <array>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace {

constexpr std::array<const char*, 2> kEyeNames = {"right", "left"};

bool KnownFormat(std::int32_t format) {
    // kBlockFormat counts as known, besides formats 1 to 4.
    return format == kBlockFormat || (format >= 1 && format <= 4);
}

Json RunJson(const PointReceipt& receipt) {
    if (receipt.declared < 0) {
        return nullptr;
    }
    Json out;
    out["declared"] = receipt.declared;
    out["format"] = receipt.format;
    out["stored"] = receipt.stored;
    out["dropped"] = receipt.dropped;
    return out;
}

// The notes of one eye's run: `what` names its values ("radii", "Z heights").
void RunNotes(const PointReceipt& receipt, const char* eye, const char* what, const char* header,
              std::vector<std::string>& notes) {
    if (receipt.declared < 0) {
        return;
    }
    const std::string prefix = std::string(eye) + " eye: ";
    if (!KnownFormat(receipt.format)) {
        notes.push_back(prefix + header + " format " + std::to_string(receipt.format) +
                        " is not one the decoders read (1 to 4): its " + what +
                        " were not decoded");
    }
    // Example: declared 400, stored 380, dropped 0 gives "380 radii arrived, TRCFMT declared 400";
    // stored 400 and dropped 20 against 420 declared gives only the dropped note. The sum is taken
    // in 64 bits.
    const std::int64_t arrived = std::int64_t{receipt.stored} + receipt.dropped;
    if (arrived != receipt.declared) {
        notes.push_back(prefix + std::to_string(arrived) + " " + what + " arrived, " + header +
                        " declared " + std::to_string(receipt.declared));
    }
    if (receipt.dropped > 0) {
        notes.push_back(prefix + std::to_string(receipt.dropped) + " " + what +
                        " beyond the first " + std::to_string(receipt.stored) + " were dropped");
    }
}

} // namespace

bool TraceArrived(const TFrameJob& job) {
    // One stored radius of either eye is enough; heights alone do not count.
    return job.radiiReceipt[0].stored > 0 || job.radiiReceipt[1].stored > 0;
}

std::vector<std::string> ReceiptNotes(const TFrameJob& job) {
    std::vector<std::string> notes;
    if (!TraceArrived(job)) {
        notes.emplace_back("no trace arrived: no radius of either eye was received");
    }
    for (std::size_t eye = 0; eye < 2; ++eye) {
        RunNotes(job.radiiReceipt[eye], kEyeNames[eye], "radii", "TRCFMT", notes);
        RunNotes(job.heightsReceipt[eye], kEyeNames[eye], "Z heights", "ZFMT", notes);
    }
    return notes;
}

Json ReceiptJson(const TFrameJob& job) {
    Json out;
    out["trace"] = TraceArrived(job);
    for (std::size_t eye = 0; eye < 2; ++eye) {
        Json runs;
        runs["radii"] = RunJson(job.radiiReceipt[eye]);
        runs["heights"] = RunJson(job.heightsReceipt[eye]);
        out[kEyeNames[eye]] = runs;
    }
    return out;
}

std::vector<std::string> MessagesWithNotes(const std::vector<std::string>& consoleMessages,
                                           const TFrameJob& job) {
    std::vector<std::string> messages = consoleMessages;
    // Notes follow the console's messages, right eye before left, radii before heights.
    for (std::string& note : ReceiptNotes(job)) {
        messages.push_back(std::move(note));
    }
    return messages;
}

} // namespace kelvora
