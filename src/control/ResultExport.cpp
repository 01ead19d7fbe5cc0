#include "control/ResultExport.h"

#include "control/Base64.h"

#include <cstddef>
#include <cstdint>

namespace kelvora {

namespace {

// Each computed result is formed from the 32-bit inputs and rounded once to a 32-bit
// float: the arithmetic runs in double, which holds every intermediate exactly here.
float RoundOnce(double value) {
    return static_cast<float>(value);
}

void CopyEye(EyeResults& eye, const TFrameJob& job, int eyeNumber, float halfBridge) {
    const std::size_t e = EyeIndex(eyeNumber);
    eye.DistCentro =
        RoundOnce(static_cast<double>(job.hbox[e]) * 0.5 + static_cast<double>(halfBridge));
    eye.Base = job.fcrv[e];
    eye.BoxH = job.hbox[e];
    eye.BoxV = job.vbox[e];
    eye.RadioDeltas = RadiusText(job, eyeNumber);
}

} // namespace

void ResetScanResults(ResultStore& store) {
    for (EyeResults& eye : store.eyes) {
        eye.RadioIni = 0.0f;
        eye.DistCentro = 0.0f;
        eye.Base = 0.0f;
        eye.BoxH = 0.0f;
        eye.BoxV = 0.0f;
    }
    store.DistBorde = 0.0f;
    store.FTYP = 0;
    store.ZTILT = 0.0f;
    store.Status = 0;
}

std::string RadiusText(const TFrameJob& job, int eye) {
    const auto& deltas = job.radiusDeltas[EyeIndex(eye)];
    std::string text(kExportedDeltas, '\0');
    for (std::size_t i = 0; i < static_cast<std::size_t>(kExportedDeltas); ++i) {
        // The low 8 bits of the step plus 127, modulo 256.
        const auto low = static_cast<std::uint8_t>(static_cast<std::uint16_t>(deltas[i]) & 0xFFU);
        text[i] = static_cast<char>(static_cast<std::uint8_t>(low + 127U));
    }
    return text;
}

ResultStore ExportResults(const ResultStore& previous, const TFrameJob& job, int scanMode) {
    ResultStore store = previous;
    ResetScanResults(store);

    auto& right = store.eyes[EyeIndex(1)];
    auto& left = store.eyes[EyeIndex(2)];

    // In the order the control copies them; the centre distances use the stored half
    // bridge.
    store.DistBorde = RoundOnce(static_cast<double>(job.dbl) * 0.5);
    left.Perimetro = job.circ[EyeIndex(2)];
    right.Perimetro = job.circ[EyeIndex(1)];
    right.RadioIni = job.firstRadius[EyeIndex(1)];
    left.RadioIni = job.firstRadius[EyeIndex(2)];
    CopyEye(right, job, 1, store.DistBorde);
    CopyEye(left, job, 2, store.DistBorde);
    // NOLINTNEXTLINE(bugprone-signed-char-misuse): the host gets FTYP sign-extended from 8 bits
    store.FTYP = job.ftyp;
    store.ZTILT = job.ztilt;

    right.Taladros = kNoDrillHoles;
    left.Taladros = kNoDrillHoles;

    if (scanMode == 6) {
        const TBase64 codec;
        right.RadioDeltas = codec.Encode(right.RadioDeltas);
        left.RadioDeltas = codec.Encode(left.RadioDeltas);
    }
    return store;
}

} // namespace kelvora
