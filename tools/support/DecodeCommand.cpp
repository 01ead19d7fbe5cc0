/*
 * Reads a capture file into memory with a size cap, then replays its bytes through a session pass
 * to fill a job and exports the results from that job. RunDecode prints the results as text or
 * JSON, whatever arrived. Only after printing does it check whether any trace arrived; if none
 * did, NothingDecoded explains on `err` what the bytes lacked, and the exit code is kNoTrace.
 */
#include "support/DecodeCommand.h"

#include "support/ResultsJson.h"
#include "support/ResultsSummary.h"
#include "support/TraceReceipt.h"
#include "trace/ProtocolBytes.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace {

struct FileCloser {
    // Used as the unique_ptr deleter, so the file is closed on every return path; unique_ptr never
    // calls it for a null pointer.
    void operator()(std::FILE* file) const { std::fclose(file); }
};

bool Contains(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Why nothing could be decoded: what the file held against what was expected.
std::string NothingDecoded(std::span<const std::uint8_t> capture, Protocol protocol) {
    // The empty case is checked first and stands alone, so no other hint follows it.
    if (capture.empty()) {
        return "the file is empty";
    }
    if (protocol == Protocol::Hoya) {
        return "expected the tracer's first message ending in \"T\", then the 3,056-byte "
               "block with its identifier (0x01 \"HOYA\")";
    }
    std::string why = "expected OMA packets (FS ... GS) with a TRCFMT= header and R= records";
    // Reports when not a single FS start byte appears, which separates bytes that are not OMA at
    // all from OMA that lacks a header or records.
    if (std::find(capture.begin(), capture.end(), static_cast<std::uint8_t>(kPacketStart)) ==
        capture.end()) {
        why += "; the file holds no packet start (FS)";
    }
    // A HOYA identifier found while reading as OMA suggests the other protocol.
    if (Contains(capture, kHoyaIdentifier)) {
        why += "; it holds a HOYA block: try --protocol hoya";
    }
    return why;
}

} // namespace

std::unique_ptr<DecodedCapture> DecodeCapture(std::span<const std::uint8_t> capture,
                                              Protocol protocol, int scanMode) {
    auto decoded = std::make_unique<DecodedCapture>();
    decoded->scanMode = scanMode;
    // The replay fills the job, the log and the console inside this object. The results must be
    // exported after it, because they are read from the finished job, starting from an empty
    // ResultStore.
    decoded->replay =
        ReplayCapture(capture, protocol, decoded->job, decoded->log, decoded->console);
    decoded->results = ExportResults(ResultStore{}, decoded->job, scanMode);
    return decoded;
}

Result<std::vector<std::uint8_t>> ReadCaptureFile(const std::string& path) {
    const auto failure = [](std::string reason) {
        return Status::Failure(ErrorCode::StoreFailure, std::move(reason));
    };
    // errno is cleared so that a failure without its own errno does not report a stale reason.
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return failure(std::strerror(errno));
    }
    // One byte more than allowed tells a file that is too large, without reading on
    // forever from a device that never ends.
    std::vector<std::uint8_t> bytes(kMaxCaptureSize + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file.get());
    // A short count alone is a normal end of file; only ferror marks a real read failure.
    if (std::ferror(file.get()) != 0) {
        return failure(errno != 0 ? std::strerror(errno) : "read error");
    }
    // For example, a file of exactly 1,048,576 bytes passes, while one byte more fills the buffer
    // to 1,048,577 and is refused.
    if (count > kMaxCaptureSize) {
        return failure("larger than " + std::to_string(kMaxCaptureSize) +
                       " bytes, not the capture of one session");
    }
    bytes.resize(count);
    return bytes;
}

int RunDecode(const DecodeRequest& request, std::ostream& out, std::ostream& err) {
    const Result<std::vector<std::uint8_t>> capture = ReadCaptureFile(request.file);
    if (!capture) {
        err << "kelvora decode: cannot read " << request.file << ": " << capture.GetStatus().message
            << "\n";
        // Exit code 2 covers every unreadable file, before anything is decoded.
        return 2;
    }
    const std::unique_ptr<DecodedCapture> decoded =
        DecodeCapture(*capture, request.protocol, request.scanMode);
    // What was decoded is printed in every case; the notes tell what did not arrive.
    if (request.json) {
        out << PrintJson(ResultsJson(decoded->results, decoded->job, request.scanMode,
                                     decoded->console.messages));
    } else {
        out << ResultsSummary(decoded->results, decoded->job, request.scanMode,
                              decoded->console.messages);
    }
    // The flush comes before any message on `err`, so the results are out before the no-trace
    // message appears.
    out.flush();
    if (!TraceArrived(decoded->job)) {
        err << "kelvora decode: no trace in " << request.file << ": "
            << NothingDecoded(*capture, request.protocol) << "\n";
        return kNoTrace;
    }
    return 0;
}

} // namespace kelvora
