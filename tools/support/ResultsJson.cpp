/*
 * Builds the results JSON document from the exported ResultStore and the TFrameJob: one object per
 * eye, the job's fields, the receipt, and the console messages with notes added. Texts are
 * converted from Windows-1252 to UTF-8, and floats go through FloatJson, so their JSON digits are
 * the float's shortest digits and non-finite values become null. PrintJson lays the document out
 * itself: each object member on its own line, indented two spaces per level, and each array on one
 * line.
 */
#include "support/ResultsJson.h"

#include "platform/CodePage.h"
#include "support/TraceReceipt.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kelvora {
namespace {

Json EyeJson(const EyeResults& eye, const TFrameJob& job, int eyeNumber, int scanMode) {
    // In scan mode 6 the radius text is Base64 (ASCII); otherwise its bytes are 1..253 and
    // reach the host as Windows-1252 characters.
    Json out;
    out["RadioIni"] = FloatJson(eye.RadioIni);
    // A mode 6 text is stored unchanged; any other mode's text is converted.
    out["RadioDeltas"] = scanMode == 6 ? eye.RadioDeltas : Windows1252ToUtf8(eye.RadioDeltas);
    // The numeric deltas are taken from the job's radius text, not from eye.RadioDeltas.
    out["deltas"] = ExportedDeltas(job, eyeNumber);
    out["BoxH"] = FloatJson(eye.BoxH);
    out["BoxV"] = FloatJson(eye.BoxV);
    out["DistCentro"] = FloatJson(eye.DistCentro);
    out["Base"] = FloatJson(eye.Base);
    out["Perimetro"] = FloatJson(eye.Perimetro);
    out["Taladros"] = Windows1252ToUtf8(eye.Taladros);
    return out;
}

Json FloatPair(const std::array<float, 2>& pair) {
    return Json::array({FloatJson(pair[0]), FloatJson(pair[1])});
}

Json JobJson(const TFrameJob& job) {
    Json out;
    out["requestText"] = Windows1252ToUtf8(job.requestText);
    out["defText"] = Windows1252ToUtf8(job.defText);
    out["jobText"] = Windows1252ToUtf8(job.jobText);
    out["modelText"] = Windows1252ToUtf8(job.modelText);
    out["offeredFormats"] = Windows1252ToUtf8(job.offeredFormats);
    out["traceDescriptor"] = Windows1252ToUtf8(job.traceDescriptor);
    out["zDescriptor"] = Windows1252ToUtf8(job.zDescriptor);
    out["traceFormat"] = job.traceFormat;
    out["tracePointCount"] = job.tracePointCount;
    out["zFormat"] = job.zFormat;
    out["zPointCount"] = job.zPointCount;
    out["rightTraced"] = job.rightTraced;
    out["leftTraced"] = job.leftTraced;
    out["dbl"] = FloatJson(job.dbl);
    out["circ"] = FloatPair(job.circ);
    out["fcrv"] = FloatPair(job.fcrv);
    out["hbox"] = FloatPair(job.hbox);
    out["vbox"] = FloatPair(job.vbox);
    out["ftyp"] = static_cast<int>(job.ftyp);
    out["ztilt"] = FloatJson(job.ztilt);
    return out;
}

void Print(const Json& value, int indent, std::string& out) {
    if (value.is_object()) {
        // An empty object is written as "{}" on one line, rather than as a brace with a lone
        // closing brace below it.
        if (value.empty()) {
            out += "{}";
            return;
        }
        const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            out += first ? "" : ",\n";
            first = false;
            // Dumping the key as a Json string adds the quotes and escapes its characters.
            out += inner + Json(key).dump() + ": ";
            Print(member, indent + 2, out);
        }
        out += "\n" + std::string(static_cast<std::size_t>(indent), ' ') + "}";
    } else if (value.is_array()) {
        out += "[";
        bool first = true;
        for (const Json& element : value) {
            out += first ? "" : ", ";
            first = false;
            // Array elements keep the enclosing indent, so an object inside an array indents its
            // members relative to the array's own level.
            Print(element, indent, out);
        }
        out += "]";
    } else {
        out += value.dump();
    }
}

} // namespace

std::string PrintJson(const Json& document) {
    std::string out;
    Print(document, 0, out);
    out += "\n";
    return out;
}

std::string ShortestFloatText(float value) {
    std::array<char, 64> text{};
    // to_chars without a format gives the shortest text that reads back to the same float. For
    // example, 0.1f becomes "0.1" rather than the double's 0.10000000149011612.
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), result.ptr);
}

Json FloatJson(float value) {
    if (!std::isfinite(value)) {
        // JSON has no NaN or infinity, so those values become null.
        return nullptr;
    }
    // The shortest float text read as a double: the JSON writer prints a double with the
    // fewest digits that read back to it, which are exactly these digits.
    const std::string text = ShortestFloatText(value);
    double wide = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), wide);
    return wide;
}

Json ExportedDeltas(const TFrameJob& job, int eye) {
    Json deltas = Json::array();
    for (char byte : RadiusText(job, eye)) {
        // Each byte is cast to unsigned char first, so bytes above 127 do not turn negative. For
        // example, 0x7F gives 0, 0x80 gives 1, and 0x01 gives -126.
        deltas.push_back(static_cast<int>(static_cast<unsigned char>(byte)) - 127);
    }
    return deltas;
}

Json ResultsJson(const ResultStore& store, const TFrameJob& job, int scanMode,
                 const std::vector<std::string>& consoleMessages) {
    Json out;
    // eyes[0] is written as "right" with eye number 1, and eyes[1] as "left" with eye number 2.
    out["right"] = EyeJson(store.eyes[0], job, 1, scanMode);
    out["left"] = EyeJson(store.eyes[1], job, 2, scanMode);
    out["DistBorde"] = FloatJson(store.DistBorde);
    out["FTYP"] = store.FTYP;
    out["ZTILT"] = FloatJson(store.ZTILT);
    out["Status"] = store.Status;
    out["ModoScan"] = scanMode;
    out["job"] = JobJson(job);
    out["received"] = ReceiptJson(job);
    Json messages = Json::array();
    // The notes about what did not arrive are added to the console messages, and each message is
    // then converted to UTF-8.
    for (const std::string& message : MessagesWithNotes(consoleMessages, job)) {
        messages.push_back(Windows1252ToUtf8(message));
    }
    out["messages"] = messages;
    return out;
}

} // namespace kelvora
