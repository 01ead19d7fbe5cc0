/*
 * Exercises the step that turns a finished TFrameJob into a ResultStore. ResetScanResults clears
 * the scan values, RadiusText turns one eye's radius steps into a byte text, and ExportResults
 * fills both eyes plus the half bridge, frame type and tilt. Fixtures give every field its own
 * value, so a swapped eye or field shows as a wrong number. ExportResults takes a used store and a
 * scan mode. Mode 6 Base64-encodes the radius texts; modes 1 to 5 leave them plain.
 */
#include "control/ResultExport.h"

#include "control/Base64.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace kelvora {
namespace {

// A finished job with distinct values everywhere, so a value copied from the wrong eye or
// the wrong field shows.
TFrameJob FinishedJob() {
    // Each pair is {right, left}: index 0 feeds store.eyes[0] and index 1 feeds store.eyes[1], as
    // CopiesAFinishedJobEyeByEye checks.
    TFrameJob job;
    // A bridge of 18 gives a half bridge of 9, which DistBorde stores and each DistCentro adds to
    // half its eye's hbox.
    job.dbl = 18.0f;
    job.circ = {157.1f, 158.2f};
    job.firstRadius = {25.002f, 24.502f};
    job.hbox = {50.0f, 49.0f};
    job.vbox = {40.5f, 39.5f};
    job.fcrv = {5.25f, 4.75f};
    job.ftyp = 2;
    job.ztilt = 3.5f;
    return job;
}

// A store that holds something in every field, as a previous scan leaves it.
ResultStore UsedStore() {
    // Every field is nonzero or nonempty, so a field that a reset or export fails to write keeps a
    // visible stale value.
    ResultStore store;
    for (EyeResults& eye : store.eyes) {
        eye.RadioIni = 1.0f;
        eye.BoxH = 2.0f;
        eye.BoxV = 3.0f;
        eye.DistCentro = 4.0f;
        eye.Base = 5.0f;
        eye.Perimetro = 6.0f;
        eye.RadioDeltas = "old text";
        eye.Taladros = "old holes";
    }
    store.DistBorde = 7.0f;
    store.FTYP = -3;
    store.ZTILT = 8.0f;
    store.Status = 9;
    return store;
}

TEST(ResultExport, ResetClearsTheScanValuesAndKeepsTheTexts) {
    ResultStore store = UsedStore();
    // Only RadioIni, BoxH, BoxV, DistCentro and Base per eye, plus DistBorde, FTYP, ZTILT and
    // Status, go back to zero.
    ResetScanResults(store);
    for (const EyeResults& eye : store.eyes) {
        EXPECT_EQ(eye.RadioIni, 0.0f);
        EXPECT_EQ(eye.BoxH, 0.0f);
        EXPECT_EQ(eye.BoxV, 0.0f);
        EXPECT_EQ(eye.DistCentro, 0.0f);
        EXPECT_EQ(eye.Base, 0.0f);
        // Kept from the previous scan.
        EXPECT_EQ(eye.Perimetro, 6.0f);
        EXPECT_EQ(eye.RadioDeltas, "old text");
        EXPECT_EQ(eye.Taladros, "old holes");
    }
    EXPECT_EQ(store.DistBorde, 0.0f);
    EXPECT_EQ(store.FTYP, 0);
    EXPECT_EQ(store.ZTILT, 0.0f);
    EXPECT_EQ(store.Status, 0);
}

// Each exported entry becomes one byte: the step's low byte plus 127, modulo 256. So 0 gives 127,
// 126 gives 253 and -126 gives 1, and steps -126..126 fill bytes 1..253.
TEST(ResultExport, RadiusTextIsEachStepPlus127) {
    TFrameJob job;
    const std::int16_t right[] = {0, 3, -2, 126, -126, 1, -1};
    std::copy(std::begin(right), std::end(right), job.radiusDeltas[0].begin());
    job.radiusDeltas[1][0] = 0;
    job.radiusDeltas[1][1] = 100;
    // Entry 1023 is never exported; values outside -126..126 wrap through their low byte.
    job.radiusDeltas[0][1022] = 129; // low byte 0x81, +127 -> 0x00
    job.radiusDeltas[0][1023] = 50;
    job.radiusDeltas[1][1021] = -300; // low byte 0xD4, +127 -> 0x53

    // Eye 1 reads radiusDeltas[0]; entries 0 to 1022 give 1023 bytes.
    const std::string textRight = RadiusText(job, 1);
    ASSERT_EQ(textRight.size(), 1023u);
    const unsigned char expected[] = {127, 130, 125, 253, 1, 128, 126};
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<unsigned char>(textRight[i]), expected[i]);
    }
    // Entry 1021 was left at zero, so it is 127; entry 1022 held 129, which wraps to 0.
    EXPECT_EQ(static_cast<unsigned char>(textRight[1021]), 127);
    EXPECT_EQ(static_cast<unsigned char>(textRight[1022]), 0);

    // Any eye number other than 1 is the left eye.
    for (int eye : {2, 0, 3}) {
        SCOPED_TRACE(eye);
        const std::string textLeft = RadiusText(job, eye);
        ASSERT_EQ(textLeft.size(), 1023u);
        // The left row's entry 1 is 100, and 100 + 127 = 227.
        EXPECT_EQ(static_cast<unsigned char>(textLeft[1]), 227);
        EXPECT_EQ(static_cast<unsigned char>(textLeft[1021]), 0x53);
    }
}

TEST(ResultExport, CopiesAFinishedJobEyeByEye) {
    const TFrameJob job = FinishedJob();
    // The used store goes in, so each checked value must come from the job or from the export
    // itself.
    const ResultStore store = ExportResults(UsedStore(), job, 3);
    const EyeResults& right = store.eyes[0];
    const EyeResults& left = store.eyes[1];

    // For the right eye, 50 / 2 + 9 = 34; for the left, 49 / 2 + 9 = 33.5.
    EXPECT_EQ(store.DistBorde, 9.0f);
    EXPECT_EQ(right.DistCentro, 34.0f);
    EXPECT_EQ(left.DistCentro, 33.5f);
    EXPECT_EQ(right.RadioIni, 25.002f);
    EXPECT_EQ(left.RadioIni, 24.502f);
    EXPECT_EQ(right.BoxH, 50.0f);
    EXPECT_EQ(left.BoxH, 49.0f);
    EXPECT_EQ(right.BoxV, 40.5f);
    EXPECT_EQ(left.BoxV, 39.5f);
    EXPECT_EQ(right.Base, 5.25f);
    EXPECT_EQ(left.Base, 4.75f);
    EXPECT_EQ(right.Perimetro, 157.1f);
    EXPECT_EQ(left.Perimetro, 158.2f);
    EXPECT_EQ(store.FTYP, 2);
    EXPECT_EQ(store.ZTILT, 3.5f);
    EXPECT_EQ(store.Status, 0);
    for (const EyeResults& eye : store.eyes) {
        // The hole text is a fixed string whatever the job holds.
        EXPECT_EQ(eye.Taladros, "no hay taladros");
        ASSERT_EQ(eye.RadioDeltas.size(), 1023u);
        // The job's steps are all zero, so each of the 1023 bytes is 0x7F.
        EXPECT_EQ(eye.RadioDeltas, std::string(1023, '\x7F'));
    }
}

TEST(ResultExport, CentreDistanceUsesTheStoredHalfBridge) {
    TFrameJob job;
    job.dbl = 17.3f;
    job.hbox = {51.7f, 0.0f};
    const ResultStore store = ExportResults(ResultStore{}, job, 3);
    // 17.3 / 2 = 8.65, and the right eye's 51.7 / 2 + 8.65 = 34.5.
    EXPECT_EQ(store.DistBorde, 8.65f);
    EXPECT_EQ(store.eyes[0].DistCentro, 34.5f);
    // An eye without a box sits half the bridge from the centre.
    EXPECT_EQ(store.eyes[1].DistCentro, 8.65f);
}

TEST(ResultExport, NegativeFrameTypeIsSignExtended) {
    // The int8 extremes and -1 must reach the int32 field with their sign kept.
    for (std::int8_t ftyp : {std::int8_t{-1}, std::int8_t{-128}, std::int8_t{127}}) {
        SCOPED_TRACE(static_cast<int>(ftyp));
        TFrameJob job = FinishedJob();
        job.ftyp = ftyp;
        job.ztilt = -2.5f;
        const ResultStore store = ExportResults(ResultStore{}, job, 3);
        EXPECT_EQ(store.FTYP, static_cast<std::int32_t>(ftyp));
        EXPECT_EQ(store.ZTILT, -2.5f);
    }
}

TEST(ResultExport, ScanModeSixHandsBothRadiusTextsAsBase64) {
    TFrameJob job = FinishedJob();
    // i % 253 - 126 spans -126..126, so no step wraps. The left row mirrors the right, so the two
    // texts differ. Entry 0 stays at zero.
    for (std::size_t i = 1; i < 1023; ++i) {
        job.radiusDeltas[0][i] = static_cast<std::int16_t>(static_cast<int>(i % 253) - 126);
        job.radiusDeltas[1][i] = static_cast<std::int16_t>(126 - static_cast<int>(i % 253));
    }
    const ResultStore plain = ExportResults(ResultStore{}, job, 3);
    const ResultStore encoded = ExportResults(ResultStore{}, job, 6);
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(e);
        const std::string& text = encoded.eyes[e].RadioDeltas;
        // 1023 plain bytes are 341 whole groups, so the text is 1364 characters with no ':'.
        ASSERT_EQ(text.size(), 1364u);
        EXPECT_EQ(text.find(':'), std::string::npos);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return TBase64::kAlphabet.find(c) != std::string_view::npos;
        }));
        EXPECT_EQ(text, TBase64{}.Encode(plain.eyes[e].RadioDeltas));
        // Nothing else depends on the mode.
        EXPECT_EQ(encoded.eyes[e].DistCentro, plain.eyes[e].DistCentro);
        EXPECT_EQ(encoded.eyes[e].Taladros, "no hay taladros");
    }
    EXPECT_NE(encoded.eyes[0].RadioDeltas, encoded.eyes[1].RadioDeltas);
    // Every mode other than 6 gives the same plain text as mode 3.
    for (int mode : {1, 2, 4, 5}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(ExportResults(ResultStore{}, job, mode).eyes[0].RadioDeltas,
                  plain.eyes[0].RadioDeltas);
    }
}

TEST(ResultExport, AJobWithoutDataGivesZerosAndUnchangedSteps) {
    // A default job has zero steps and zero values throughout.
    const TFrameJob empty;
    const ResultStore store = ExportResults(UsedStore(), empty, 3);
    for (const EyeResults& eye : store.eyes) {
        EXPECT_EQ(eye.RadioDeltas, std::string(1023, '\x7F'));
        EXPECT_EQ(eye.RadioIni, 0.0f);
        EXPECT_EQ(eye.DistCentro, 0.0f);
        // The circumference is copied from the job, not kept.
        EXPECT_EQ(eye.Perimetro, 0.0f);
        EXPECT_EQ(eye.Taladros, "no hay taladros");
    }
    EXPECT_EQ(store.FTYP, 0);
    EXPECT_EQ(store.Status, 0);
    // In mode 6 the all-0x7F text becomes 341 copies of "f39/".
    EXPECT_EQ(ExportResults(UsedStore(), empty, 6).eyes[1].RadioDeltas, [] {
        std::string text;
        for (int i = 0; i < 341; ++i) {
            text += "f39/";
        }
        return text;
    }());
}

} // namespace
} // namespace kelvora
