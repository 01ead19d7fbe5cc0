#include "support/DecodeCommand.h"

#include "support/ResultsJson.h"
#include "support/ResultsSummary.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvora {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::unique_ptr<DecodedCapture> DecodeCapture(std::span<const std::uint8_t> capture,
                                              Protocol protocol, int scanMode) {
    auto decoded = std::make_unique<DecodedCapture>();
    decoded->scanMode = scanMode;
    decoded->replay =
        ReplayCapture(capture, protocol, decoded->job, decoded->log, decoded->console);
    decoded->results = ExportResults(ResultStore{}, decoded->job, scanMode);
    return decoded;
}

std::optional<std::vector<std::uint8_t>> ReadCaptureFile(const std::string& path,
                                                         std::string& error) {
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too large, without reading on
    // forever from a device that never ends.
    std::vector<std::uint8_t> bytes(kMaxCaptureSize + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get()) != 0) {
        error = errno != 0 ? std::strerror(errno) : "read error";
        return std::nullopt;
    }
    if (count > kMaxCaptureSize) {
        error = "larger than " + std::to_string(kMaxCaptureSize) +
                " bytes, not the capture of one session";
        return std::nullopt;
    }
    bytes.resize(count);
    return bytes;
}

int RunDecode(const DecodeRequest& request, std::ostream& out, std::ostream& err) {
    std::string error;
    const std::optional<std::vector<std::uint8_t>> capture = ReadCaptureFile(request.file, error);
    if (!capture) {
        err << "kelvora decode: cannot read " << request.file << ": " << error << "\n";
        return 2;
    }
    const std::unique_ptr<DecodedCapture> decoded =
        DecodeCapture(*capture, request.protocol, request.scanMode);
    if (request.json) {
        out << PrintJson(ResultsJson(decoded->results, decoded->job, request.scanMode));
    } else {
        out << ResultsSummary(decoded->results, decoded->job, request.scanMode,
                              decoded->console.messages);
    }
    out.flush();
    return 0;
}

} // namespace kelvora
