// `kelvora decode` on captures built with the tracer-side builder, on the real OMA files,
// on files that cannot be read, on wrong arguments and on arbitrary bytes.
#include "ToolsTestSupport.h"
#include "link/PacketCrc.h"
#include "sim/TracerScript.h"
#include "support/ResultsSummary.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kelvora {
namespace {

using testing::CommandOutput;
using testing::DecodeJson;
using ::testing::HasSubstr;
using testing::Kelvora;
using testing::TempFile;

// An OMA session built from the defaults, with 400 points, the two encodings under test, a base
// curve of 5.0 and a DBL of 18.0. The shape text is parsed by ParseFrameShape and used directly.
OmaSession CircleSession(int traceFormat, int zFormat, const char* shape = "circle:25") {
    OmaSession session;
    session.shape = *ParseFrameShape(shape);
    session.points = 400;
    session.traceFormat = traceFormat;
    session.zFormat = zFormat;
    session.baseCurve = 5.0;
    // This DBL gives DistBorde 9: half of 18, just as 17.0 gives 8.5 further down.
    session.dbl = 18.0;
    return session;
}

// One parameter of DecodeFormats: a row name, used in test names and failure output, plus the
// trace and Z format numbers.
struct FormatRow {
    const char* name;
    int traceFormat;
    int zFormat;
};

// Named in test output by its row name (not by its bytes).
void PrintTo(const FormatRow& row, std::ostream* out) {
    *out << row.name;
}

class DecodeFormats : public ::testing::TestWithParam<FormatRow> {};

// A circle of 25 mm on a 5 D sphere: whatever the encoding, the same results. Its heights
// are all alike (a circle about the sphere's axis is flat), so its base curve is 0; an
// ellipse on the same sphere gives the sphere's curve.
TEST_P(DecodeFormats, CircleOnASphere) {
    const FormatRow& row = GetParam();
    // The whole session is built as a capture, decoded, and read back as JSON.
    const Json results = DecodeJson(OmaCapture(CircleSession(row.traceFormat, row.zFormat)));

    for (const char* eye : {"right", "left"}) {
        SCOPED_TRACE(eye);
        const Json& e = results[eye];
        // The starting radius must be exactly the same float in every encoding, not merely close.
        EXPECT_EQ(e["RadioIni"].get<float>(), 25.002f);
        // Each eye always has 1023 deltas, whatever the 400 points sent. For a circle every one of
        // them is 0.
        ASSERT_EQ(e["deltas"].size(), 1023u);
        for (const Json& delta : e["deltas"]) {
            ASSERT_EQ(delta.get<int>(), 0);
        }
        // With every delta 0, each of the 1023 characters of the mode 3 radius text is 0x7F.
        EXPECT_EQ(e["RadioDeltas"].get<std::string>(), std::string(1023, '\x7F'));
        // The boxes are twice the 25 mm radius: 50 by 50.
        EXPECT_NEAR(e["BoxH"].get<float>(), 50.0f, 0.01f);
        EXPECT_NEAR(e["BoxV"].get<float>(), 50.0f, 0.01f);
        EXPECT_EQ(e["Base"].get<float>(), 0.0f);
        // DistCentro is half of BoxH plus DistBorde: 50 × 0.5 + 9 = 34.
        EXPECT_NEAR(e["DistCentro"].get<float>(), 34.0f, 0.01f);
        EXPECT_EQ(e["Taladros"], "no hay taladros");
    }
    EXPECT_EQ(results["DistBorde"].get<float>(), 9.0f);
    // No --mode was given, so the results report scan mode 3.
    EXPECT_EQ(results["ModoScan"], 3);
    const Json& job = results["job"];
    EXPECT_EQ(job["traceFormat"], row.traceFormat);
    EXPECT_EQ(job["tracePointCount"], 400);
    EXPECT_EQ(job["zFormat"], row.zFormat);
    EXPECT_EQ(job["zPointCount"], 400);
    EXPECT_EQ(job["rightTraced"], true);
    EXPECT_EQ(job["leftTraced"], true);

    // The same encodings with an ellipse of 26 by 19. The boxes become 52 by 38, twice each
    // half-axis, and the base comes close to the sphere's 5.0.
    const Json ellipse =
        DecodeJson(OmaCapture(CircleSession(row.traceFormat, row.zFormat, "ellipse:26,19")));
    EXPECT_NEAR(ellipse["right"]["Base"].get<float>(), 5.0f, 0.1f);
    EXPECT_NEAR(ellipse["left"]["Base"].get<float>(), 5.0f, 0.1f);
    EXPECT_NEAR(ellipse["right"]["BoxH"].get<float>(), 52.0f, 0.01f);
    EXPECT_NEAR(ellipse["right"]["BoxV"].get<float>(), 38.0f, 0.01f);
}

// Twelve rows: trace formats 1 to 4, each paired with Z formats 1, 3 and 4. The lambda names each
// instance after its row, for example AllEncodings/DecodeFormats.CircleOnASphere/ascii_z_packed.
INSTANTIATE_TEST_SUITE_P(
    AllEncodings, DecodeFormats,
    ::testing::Values(FormatRow{"ascii_z_ascii", 1, 1}, FormatRow{"ascii_z_differential", 1, 3},
                      FormatRow{"ascii_z_packed", 1, 4}, FormatRow{"absolute_z_ascii", 2, 1},
                      FormatRow{"absolute_z_differential", 2, 3},
                      FormatRow{"absolute_z_packed", 2, 4}, FormatRow{"differential_z_ascii", 3, 1},
                      FormatRow{"differential_z_differential", 3, 3},
                      FormatRow{"differential_z_packed", 3, 4}, FormatRow{"packed_z_ascii", 4, 1},
                      FormatRow{"packed_z_differential", 4, 3}, FormatRow{"packed_z_packed", 4, 4}),
    [](const ::testing::TestParamInfo<FormatRow>& row) { return row.param.name; });

// The built-in frame's radii reach the analysis unchanged in every format: the per-eye
// results are the same, and the boxes are those of the outline.
TEST(DecodeCommand, FrameShapeIsTheSameInEveryFormat) {
    std::vector<Json> eyes;
    for (int format = 1; format <= 4; ++format) {
        SCOPED_TRACE(format);
        OmaSession session;
        session.traceFormat = format;
        // The Z format follows the trace format, except that trace format 2 is paired with Z
        // format 1.
        session.zFormat = format == 2 ? 1 : format;
        session.baseCurve = 6.0;
        const Json results = DecodeJson(OmaCapture(session));
        // Default shape on a 6.0 base: the box is 51.92 by 38.0 and the base stays within 0.15 of
        // 6.0.
        EXPECT_NEAR(results["right"]["BoxH"].get<float>(), 51.92f, 0.02f);
        EXPECT_NEAR(results["right"]["BoxV"].get<float>(), 38.0f, 0.02f);
        EXPECT_NEAR(results["right"]["Base"].get<float>(), 6.0f, 0.15f);
        // The brace list makes a two-element JSON array of [right, left], compared as one value
        // below.
        eyes.push_back({results["right"], results["left"]});
    }
    for (std::size_t i = 1; i < eyes.size(); ++i) {
        // Formats 2 to 4 must match format 1 exactly. i + 1 is the format number of the row that
        // differs.
        EXPECT_EQ(eyes[i], eyes[0]) << "format " << i + 1;
    }
}

TEST(DecodeCommand, OneEyeTracedGivesTheMirrorImage) {
    OmaSession session;
    session.eyes = TracedEyes::Right;
    const Json right = DecodeJson(OmaCapture(session));
    session.eyes = TracedEyes::Both;
    const Json both = DecodeJson(OmaCapture(session));

    EXPECT_EQ(right["job"]["leftTraced"], false);
    // The mirrored left eye is the traced left eye: the builder's left is the mirror too.
    EXPECT_EQ(right["left"], both["left"]);
    EXPECT_EQ(right["right"], both["right"]);
}

TEST(DecodeCommand, ScalarsSentStayAndMissingOnesAreComputed) {
    OmaSession session = CircleSession(1, 1);
    // Without a base curve in the session, Base comes from the FCRV values that were sent.
    session.baseCurve.reset();
    session.hbox = EyePair{45.2, 46.1};
    session.vbox = EyePair{30.0, 31.0};
    session.fcrv = EyePair{4.25, 4.5};
    session.circ = EyePair{150.759, 151.0};
    session.ftyp = -2;
    session.ztilt = 3.5;
    session.dbl = 17.0;
    const Json results = DecodeJson(OmaCapture(session));

    // Every box, base and perimeter that was sent comes back exactly as sent, for each eye
    // separately.
    EXPECT_EQ(results["right"]["BoxH"].get<float>(), 45.2f);
    EXPECT_EQ(results["left"]["BoxH"].get<float>(), 46.1f);
    EXPECT_EQ(results["right"]["BoxV"].get<float>(), 30.0f);
    EXPECT_EQ(results["left"]["BoxV"].get<float>(), 31.0f);
    EXPECT_EQ(results["right"]["Base"].get<float>(), 4.25f);
    EXPECT_EQ(results["left"]["Base"].get<float>(), 4.5f);
    EXPECT_EQ(results["right"]["Perimetro"].get<float>(), 150.759f);
    EXPECT_EQ(results["DistBorde"].get<float>(), 8.5f);
    // DistBorde is half the DBL of 17, which is 8.5. DistCentro is computed in float as 45.2 × 0.5
    // + 8.5, so exact equality holds.
    EXPECT_EQ(results["right"]["DistCentro"].get<float>(), 45.2f * 0.5f + 8.5f);
    EXPECT_EQ(results["FTYP"], -2);
    EXPECT_EQ(results["ZTILT"].get<float>(), 3.5f);
    EXPECT_EQ(results["Status"], 0);
}

TEST(DecodeCommand, TracerOpeningWithTheJobRequest) {
    OmaSession session = CircleSession(3, 3);
    // The session opens straight with the job request, with no INI exchange. The model text is
    // still picked up and defText stays empty.
    session.initExchange = false;
    session.model = "KVT-9";
    const Json results = DecodeJson(OmaCapture(session));

    EXPECT_EQ(results["job"]["modelText"], "KVT-9");
    EXPECT_EQ(results["job"]["defText"], "");
    EXPECT_EQ(results["right"]["RadioIni"].get<float>(), 25.002f);
    EXPECT_NEAR(results["left"]["BoxH"].get<float>(), 50.0f, 0.01f);
}

TEST(DecodeCommand, ScanModeSixGivesBase64RadiusTexts) {
    OmaSession session;
    const Json results = DecodeJson(OmaCapture(session), {"--mode", "6"});

    EXPECT_EQ(results["ModoScan"], 6);
    for (const char* eye : {"right", "left"}) {
        const std::string text = results[eye]["RadioDeltas"];
        // 1023 deltas packed 3 bytes to 4 characters give 1023 / 3 × 4 = 1364 characters. They are
        // drawn only from the 64-character alphabet below.
        EXPECT_EQ(text.size(), 1364u);
        EXPECT_EQ(text.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789;/"),
                  std::string::npos);
        EXPECT_EQ(results[eye]["deltas"].size(), 1023u);
    }
    // The differences are those of mode 3.
    const Json mode3 = DecodeJson(OmaCapture(session));
    // Mode 6 changes only the text. The deltas themselves are identical to those of mode 3.
    EXPECT_EQ(results["right"]["deltas"], mode3["right"]["deltas"]);
}

TEST(DecodeCommand, HoyaCapture) {
    HoyaSession session;
    session.shape = *ParseFrameShape("circle:25");
    session.firstMessage = "HELLO T";
    session.identifierPosition = 7;
    // HoyaDblTerms gives the terms for a DBL of 20, which the decoder must recover to within 0.02.
    session.dblTerms = HoyaDblTerms(session.shape, 20.0);
    const Json results = DecodeJson(HoyaCapture(session), {"--protocol", "hoya"});

    for (const char* eye : {"right", "left"}) {
        SCOPED_TRACE(eye);
        EXPECT_EQ(results[eye]["RadioIni"].get<float>(), 25.002f);
        EXPECT_NEAR(results[eye]["BoxH"].get<float>(), 50.0f, 0.01f);
    }
    EXPECT_NEAR(results["job"]["dbl"].get<float>(), 20.0f, 0.02f);
    // A HOYA trace carries 1500 radii per eye, and all of them are stored.
    EXPECT_EQ(results["job"]["tracePointCount"], 1500);
    EXPECT_EQ(results["received"]["right"]["radii"]["stored"], 1500);
    EXPECT_EQ(results["messages"], Json::array({"envio TS", "envio F"}));
}

// Input in which no radius could be decoded: exit code 3 and what was expected on stderr;
// the results are still printed, saying that no trace arrived.
TEST(DecodeCommand, NothingDecodedSaysWhatWasExpected) {
    HoyaSession hoya;
    hoya.shape = *ParseFrameShape("circle:25");
    std::string noise(3000, '\0');
    // A fixed seed makes the noise the same on every run. Its range of 0x20 to 0x7E never contains
    // the FS byte 0x1C, so no packet can start.
    std::mt19937 random(7);
    for (char& c : noise) {
        c = static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
    }
    OmaSession initOnly;
    std::vector<std::string> packets = OmaSessionPackets(initOnly);
    // The last packet of the built session is the data packet, so what remains is only the opening
    // exchange.
    packets.pop_back(); // everything but the data packet
    std::string noData;
    for (const std::string& packet : packets) {
        noData += packet;
    }
    struct Row {
        const char* name;
        std::string capture;
        const char* protocol;
        const char* why;
    };
    // Each row is a capture holding no radius, the protocol it is read as, and the words that
    // stderr must contain to say why.
    const Row rows[] = {
        {"empty file", "", "oma", "the file is empty"},
        {"printable noise", noise, "oma", "the file holds no packet start (FS)"},
        {"HOYA capture read as OMA", HoyaCapture(hoya), "oma", "try --protocol hoya"},
        {"OMA capture read as HOYA", OmaCapture(initOnly), "hoya", "3,056-byte block"},
        {"packets without a data packet", noData, "oma", "with a TRCFMT= header and R= records"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TempFile file(row.capture);
        // The default summary and the --json output are both checked on the same file. Both exit
        // with code 3, yet both still print results.
        const CommandOutput summary = Kelvora({"decode", "--protocol", row.protocol, file.Path()});
        EXPECT_EQ(summary.code, 3);
        EXPECT_THAT(summary.err, HasSubstr("kelvora decode: no trace in " + file.Path() + ": "));
        EXPECT_THAT(summary.err, HasSubstr(row.why));
        EXPECT_THAT(summary.out, HasSubstr("Received: no trace\n"));
        EXPECT_THAT(summary.out,
                    HasSubstr("  no trace arrived: no radius of either eye was received\n"));

        const CommandOutput json =
            Kelvora({"decode", "--json", "--protocol", row.protocol, file.Path()});
        EXPECT_EQ(json.code, 3);
        // parse throws on text that is not JSON, so stdout must hold only the results.
        const Json results = Json::parse(json.out);
        EXPECT_EQ(results["received"]["trace"], false);
        EXPECT_THAT(results["messages"].dump(), HasSubstr("no trace arrived"));
    }
}

// What arrived against what the headers declared, per eye: a count that differs, or a
// format the decoders do not read, is a message.
TEST(DecodeCommand, MessagesTellWhatArrivedAgainstWhatWasDeclared) {
    OmaSession declaredMore = CircleSession(1, 1);
    // 410 points are declared but 400 are sent. Stored is 400 and dropped is 0. One message is
    // given per eye and per kind, right eye before left, radii before heights.
    declaredMore.declaredPoints = 410;
    const Json more = DecodeJson(OmaCapture(declaredMore));
    EXPECT_EQ(more["received"]["trace"], true);
    EXPECT_EQ(more["received"]["left"]["radii"],
              Json::parse(R"({"declared": 410, "format": 1, "stored": 400, "dropped": 0})"));
    EXPECT_EQ(more["received"]["right"]["heights"]["stored"], 400);
    EXPECT_EQ(more["messages"],
              Json::array({"right eye: 400 radii arrived, TRCFMT declared 410",
                           "right eye: 400 Z heights arrived, ZFMT declared 410",
                           "left eye: 400 radii arrived, TRCFMT declared 410",
                           "left eye: 400 Z heights arrived, ZFMT declared 410"}));

    // One eye traced: the other has no run, and that is no fault.
    OmaSession rightOnly;
    rightOnly.eyes = TracedEyes::Right;
    const Json right = DecodeJson(OmaCapture(rightOnly));
    // The untraced eye has null radii and adds no message, so the message list is empty.
    EXPECT_EQ(right["received"]["left"]["radii"], nullptr);
    EXPECT_EQ(right["received"]["right"]["radii"]["stored"], 400);
    EXPECT_EQ(right["messages"], Json::array());

    // Format 6: its header came, its radii were not decoded.
    std::string text = "ANS=FRM\r\n";
    for (char c : testing::ReadFile(std::string(KELVORA_TEST_DATA) + "/oma/TRCFMT6.oma")) {
        text += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    const TempFile file(FramePacket(text));
    const CommandOutput six = Kelvora({"decode", "--json", file.Path()});
    // The format 6 radii are not decoded, so no radius arrived and the exit code is 3.
    EXPECT_EQ(six.code, 3);
    const Json sixResults = Json::parse(six.out);
    EXPECT_THAT(sixResults["messages"].dump(),
                HasSubstr("right eye: TRCFMT format 6 is not one the decoders read (1 to 4): its "
                          "radii were not decoded"));
    EXPECT_THAT(sixResults["messages"].dump(),
                HasSubstr("left eye: 0 radii arrived, TRCFMT declared"));
}

TEST(DecodeCommand, SummaryShowsTheResultsAndTheMessages) {
    OmaSession session;
    // An offered trace format that is not recognised is listed in the summary as a message line.
    session.traceOffers = {"2;400;E;B;F"};
    // The DEF text holds an ESC sequence, which the summary must escape rather than print raw.
    session.def = "DEF\x1B[31m";
    session.dbl = 18.0;
    session.ftyp = 1;
    const TempFile file(OmaCapture(session));
    const CommandOutput result = Kelvora({"decode", file.Path()});

    ASSERT_EQ(result.code, 0) << result.err;
    // The default shape's box, and half of the 18.0 DBL shown as the half bridge.
    EXPECT_THAT(result.out, HasSubstr("51.92 x 38.00"));
    EXPECT_THAT(result.out, HasSubstr("half bridge 9.00"));
    EXPECT_THAT(result.out, HasSubstr("frame type: 1\n"));
    EXPECT_THAT(result.out, HasSubstr("  Formato no reconocido 2;400;E;B;F\n"));
    // A control character from the tracer is shown, not sent to the terminal.
    EXPECT_THAT(result.out, HasSubstr("DEF \"DEF\\x1B[31m\""));
    // No raw ESC byte appears anywhere on stdout.
    EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
}

TEST(DecodeCommand, UnreadableFileIsNamedWithExitCodeTwo) {
    // This path is expected not to exist. The second row is a folder, which cannot be read as a
    // capture either.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "kelvora-no-such-capture.bin").string();
    struct Row {
        const char* name;
        std::string path;
    };
    const Row rows[] = {
        {"missing file", missing},
        {"a folder", std::filesystem::temp_directory_path().string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows exit with code 2, name the path on stderr and print nothing on stdout.
        const CommandOutput result = testing::RunBuiltProgram("kelvora", {"decode", row.path});
        EXPECT_EQ(result.code, 2);
        EXPECT_THAT(result.err, HasSubstr(row.path));
        EXPECT_EQ(result.out, "");
    }
}

TEST(DecodeCommand, FileLargerThanOneSessionIsRefused) {
    // One byte over kMaxCaptureSize is already refused with code 2.
    const TempFile file(std::string(kMaxCaptureSize + 1, 'x'));
    const CommandOutput result = Kelvora({"decode", file.Path()});
    EXPECT_EQ(result.code, 2);
    EXPECT_THAT(result.err, HasSubstr(file.Path()));
}

TEST(DecodeCommand, WrongArgumentsGiveExitCodeTwo) {
    const TempFile file(OmaCapture(OmaSession{}));
    // Rows: no arguments, no file, modes 0 and 7, a mode that is not a number, an unknown
    // protocol, an unknown option, two files and an unknown subcommand.
    const std::vector<std::vector<std::string>> rows = {
        {},
        {"decode"},
        {"decode", "--mode", "0", file.Path()},
        {"decode", "--mode", "7", file.Path()},
        {"decode", "--mode", "x", file.Path()},
        {"decode", "--protocol", "vca", file.Path()},
        {"decode", "--unknown", file.Path()},
        {"decode", file.Path(), file.Path()},
        {"scram", file.Path()},
    };
    for (const std::vector<std::string>& args : rows) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const CommandOutput result = Kelvora(args);
        EXPECT_EQ(result.code, 2);
        EXPECT_NE(result.err, "");
        EXPECT_EQ(result.out, "");
    }
    // --help is the one case that exits with 0.
    EXPECT_EQ(Kelvora({"decode", "--help"}).code, 0);
    // The built program gives the same code.
    EXPECT_EQ(testing::RunBuiltProgram("kelvora", {"decode", "--mode", "9", file.Path()}).code, 2);
}

// Arbitrary bytes: every capture decodes, the results stay within the radius-text
// format, and both outputs are produced.
TEST(DecodeCommand, ArbitraryCapturesNeverFail) {
    // A fixed seed, so every run decodes the same 300 captures.
    std::mt19937 random(20240611);
    const std::string valid = OmaCapture(CircleSession(4, 4));
    const std::vector<std::string> pieces = {"REQ=INI\r\n",
                                             "ANS=INI\r\n",
                                             "REQ=UPL\r\n",
                                             "ANS=UPL\r\n",
                                             "TRCFMT=",
                                             "ZFMT=",
                                             "R=",
                                             "Z=",
                                             "1;400;E;R;F",
                                             "3;9999;E;L;F",
                                             "4;800;E;B;F",
                                             "DBL=",
                                             "HBOX=",
                                             "FTYP=",
                                             "ZTILT=",
                                             ";",
                                             "-",
                                             "99999999999",
                                             "\r\n",
                                             "\x1D",
                                             "\x1C",
                                             "\x1B",
                                             "\x1E",
                                             "T",
                                             "\x01HOYA",
                                             "MODEL=OPTRONICS\r\n",
                                             std::string(1, '\0'),
                                             "\x80\x81\xFF"};
    for (int round = 0; round < 300; ++round) {
        std::string capture;
        // round % 3 picks the kind: 0 gives up to 4000 random bytes, 1 a damaged valid capture, 2
        // random protocol pieces.
        switch (round % 3) {
        case 0: { // random bytes
            capture.resize(std::uniform_int_distribution<std::size_t>(0, 4000)(random));
            for (char& c : capture) {
                c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            }
            break;
        }
        case 1: { // a valid capture, damaged
            capture = valid;
            const int damages = std::uniform_int_distribution<int>(1, 20)(random);
            for (int d = 0; d < damages; ++d) {
                // valid is a full capture, so size() - 1 is a real index. Damage only changes
                // bytes here, so the size holds until the resize below.
                const std::size_t at =
                    std::uniform_int_distribution<std::size_t>(0, capture.size() - 1)(random);
                capture[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            }
            // The capture is then cut at a random length anywhere from 0 to its full size.
            capture.resize(std::uniform_int_distribution<std::size_t>(0, capture.size())(random));
            break;
        }
        default: { // protocol-like pieces in random order
            // Between 0 and 400 pieces, each drawn from the list above and repeats allowed.
            const int count = std::uniform_int_distribution<int>(0, 400)(random);
            for (int p = 0; p < count; ++p) {
                capture += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() -
                                                                                    1)(random)];
            }
        }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        for (Protocol protocol : {Protocol::Oma, Protocol::Hoya}) {
            // The mode alternates with round parity. With round % 3 cycling, each kind of capture
            // meets both modes every 6 rounds: round 0 is random bytes at mode 3, round 3 is
            // random bytes at mode 6.
            const int mode = round % 2 == 0 ? 3 : 6;
            // DecodeCapture is called directly, for both protocols. Its result is dereferenced, so
            // the test requires a result for every input.
            const auto decoded = DecodeCapture(
                std::span(reinterpret_cast<const std::uint8_t*>(capture.data()), capture.size()),
                protocol, mode);
            const Json results =
                ResultsJson(decoded->results, decoded->job, mode, decoded->console.messages);
            // The printed JSON must parse back to exactly the same value.
            const std::string printed = PrintJson(results);
            EXPECT_EQ(Json::parse(printed), results);
            EXPECT_FALSE(
                ResultsSummary(decoded->results, decoded->job, mode, decoded->console.messages)
                    .empty());
            for (const char* eye : {"right", "left"}) {
                const Json& deltas = results[eye]["deltas"];
                // Whatever the input, each eye has 1023 deltas, every one within -126 to 126.
                ASSERT_EQ(deltas.size(), 1023u);
                for (const Json& delta : deltas) {
                    ASSERT_GE(delta.get<int>(), -126);
                    ASSERT_LE(delta.get<int>(), 126);
                }
            }
        }
    }
}

// The real trace files, each sent as the data packet of a session: the boxes computed
// from their radii (or sent with them) and the values they state.
TEST(DecodeCommand, RealOmaFiles) {
    struct Row {
        const char* file;
        float boxH;
        float boxV;
        float dbl;
        float circ;
        int ftyp;
        float ztilt;
        bool radiiDecoded;
    };
    // For each file: the expected boxes, DBL, perimeter, frame type and tilt, and whether its
    // radii are decoded. Format 6 is the one file that is not.
    const Row rows[] = {
        {"R360_1.oma", 55.00f, 38.01f, 0.0f, 0.0f, 0, 0.0f, true},
        {"R360_2.oma", 48.00f, 38.01f, 0.0f, 0.0f, 0, 0.0f, true},
        {"R360_3.oma", 51.00f, 44.01f, 20.0f, 150.759f, 2, 3.0f, true},
        {"STHKFMT.oma", 54.96f, 39.01f, 19.0f, 151.761f, 2, 0.0f, true},
        {"R1000_1.oma", 51.00f, 40.08f, 15.0f, 150.85f, 1, 8.0f, true},
        {"R1000_2.oma", 51.40f, 38.96f, 16.0f, 148.74f, 1, 8.0f, true},
        {"R1000_3.oma", 48.00f, 37.98f, 19.0f, 136.58f, 3, 6.0f, true},
        {"TRCFMT6.oma", 53.99f, 36.00f, 17.0f, 151.86f, 3, 0.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string text = "ANS=FRM\r\n";
        // Each \n becomes \r\n, as it does for the format 6 file above.
        for (char c : testing::ReadFile(std::string(KELVORA_TEST_DATA) + "/oma/" + row.file)) {
            text += c == '\n' ? std::string("\r\n") : std::string(1, c);
        }
        // A missing file reads as empty and would leave only the 9 characters of "ANS=FRM\r\n".
        // This check stops such a row before decoding.
        ASSERT_GT(text.size(), 100u);
        const std::string packet = FramePacket(text);
        // Decoded at mode 3 through DecodeCapture, without running the program.
        const auto decoded = DecodeCapture(
            std::span(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()),
            Protocol::Oma, 3);
        const ResultStore& results = decoded->results;
        for (int eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(eye == 0 ? "right" : "left");
            EXPECT_NEAR(results.eyes[eye].BoxH, row.boxH, 0.01f);
            EXPECT_NEAR(results.eyes[eye].BoxV, row.boxV, 0.01f);
            // The perimeter is held to 1e-4, much tighter than the 0.01 allowed for the boxes.
            EXPECT_NEAR(results.eyes[eye].Perimetro, row.circ, 1e-4f);
            // Format 6 is not decoded: its radii stay 0.
            EXPECT_EQ(results.eyes[eye].RadioIni > 1.0f, row.radiiDecoded);
        }
        EXPECT_TRUE(decoded->job.rightTraced);
        EXPECT_TRUE(decoded->job.leftTraced);
        // The DBL must match the row exactly, including 0 for the files that state none.
        EXPECT_FLOAT_EQ(decoded->job.dbl, row.dbl);
        EXPECT_EQ(results.FTYP, row.ftyp);
        // Without DBL the tilt is 0; no file carries Z heights.
        EXPECT_FLOAT_EQ(results.ZTILT, row.ztilt);
    }
}

} // namespace
} // namespace kelvora
