// The results document: float printing to the last bit, the keys and their order, the
// radius texts through the code page, and the printed layout.
#include "support/ResultsJson.h"

#include "support/TraceReceipt.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// Each row pairs the shortest text of a float with its JSON form, which differs only for whole
// values: 50.0f gives "50" but "50.0", so the document still reads as a float. The printed text is
// then read back with strtof to check it round-trips.
TEST(ResultsJson, FloatsPrintAsTheShortestTextOfTheFloat) {
    struct Row {
        const char* name;
        float value;
        std::string shortest;
        std::string json;
    };
    // The last two rows are the range ends: the largest finite float and the smallest subnormal.
    // Even these keep to the shortest text that reads back, such as "1e-45".
    const Row rows[] = {
        {"first radius", 25.002f, "25.002", "25.002"},
        {"tenth", 0.1f, "0.1", "0.1"},
        {"whole number", 50.0f, "50", "50.0"},
        {"zero", 0.0f, "0", "0.0"},
        {"negative", -2.5f, "-2.5", "-2.5"},
        {"small", 1e-7f, "1e-07", "1e-07"},
        {"nine digits", 4.0334973f, "4.0334973", "4.0334973"},
        {"box", 51.92108f, "51.92108", "51.92108"},
        {"largest", std::numeric_limits<float>::max(), "3.4028235e+38", "3.4028235e+38"},
        {"smallest subnormal", std::numeric_limits<float>::denorm_min(), "1e-45", "1e-45"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ShortestFloatText(row.value), row.shortest);
        const std::string printed = FloatJson(row.value).dump();
        EXPECT_EQ(printed, row.json);
        // Read back as a float, the printed text is the same float, bit for bit.
        const float back = std::strtof(printed.c_str(), nullptr);
        // Bit patterns are compared rather than float values, so a text that reads back as -0
        // where 0 was printed, or the reverse, would fail here although the two compare equal as
        // floats.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(row.value));
    }
    // NaN and infinity have no JSON number form, and FloatJson writes null for both.
    EXPECT_EQ(FloatJson(std::nanf("")).dump(), "null");
    EXPECT_EQ(FloatJson(std::numeric_limits<float>::infinity()).dump(), "null");
}

// Every float in a range of bit patterns comes back from its printed text unchanged.
TEST(ResultsJson, PrintedFloatsReadBackExactly) {
    // Every seventh of 200000 consecutive bit patterns is checked, 28572 floats in all. ASSERT
    // stops at the first mismatch, so one bad rounding gives one failure, not thousands.
    for (std::uint32_t bits = 0x3F800000u; bits < 0x3F800000u + 200000u; bits += 7u) {
        const float value = std::bit_cast<float>(bits);
        const float back = std::strtof(FloatJson(value).dump().c_str(), nullptr);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits);
    }
}

// The first index of radiusDeltas and firstRadius is the eye: 0 is read back as "right" and 1 as
// "left" in the test below.
std::unique_ptr<TFrameJob> SampleJob() {
    auto job = std::make_unique<TFrameJob>();
    job->radiusDeltas[0][1] = 3;
    job->radiusDeltas[0][2] = -2;
    job->radiusDeltas[0][3] = 126;
    job->radiusDeltas[0][4] = -126;
    job->radiusDeltas[1][1] = 1; // 128: the euro sign in Windows-1252
    job->firstRadius = {25.002f, 24.5f};
    job->hbox = {50.0f, 49.5f};
    job->vbox = {40.0f, 39.5f};
    job->fcrv = {5.0f, 4.0f};
    job->circ = {157.1f, 156.0f};
    job->dbl = 18.0f;
    job->ftyp = -3;
    job->ztilt = 2.5f;
    job->defText = "DEF\xF1";
    job->offeredFormats = "1;400;E;B;F";
    job->traceFormat = 1;
    job->tracePointCount = 400;
    job->rightTraced = true;
    // The fields come back in "received" as declared 400, format 1, stored 400, dropped 0. The
    // left eye and the heights keep empty receipts and come back as null.
    job->radiiReceipt[0] = PointReceipt{400, 1, 400, 0};
    return job;
}

TEST(ResultsJson, DocumentHoldsTheExportedResults) {
    const auto job = SampleJob();
    // The scan mode 3 passed here is what the document prints as ModoScan.
    const ResultStore store = ExportResults(ResultStore{}, *job, 3);
    const Json document = ResultsJson(store, *job, 3, {"Recibo Ack", "Formato no reconocido"});

    // Keys are collected in iteration order, so the comparison checks their order as well as their
    // names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"right", "left", "DistBorde", "FTYP", "ZTILT", "Status",
                                        "ModoScan", "job", "received", "messages"}));
    std::vector<std::string> eyeKeys;
    for (const auto& [key, value] : document["right"].items()) {
        eyeKeys.push_back(key);
    }
    EXPECT_EQ(eyeKeys,
              (std::vector<std::string>{"RadioIni", "RadioDeltas", "deltas", "BoxH", "BoxV",
                                        "DistCentro", "Base", "Perimetro", "Taladros"}));

    const Json& right = document["right"];
    EXPECT_EQ(right["RadioIni"].dump(), "25.002");
    EXPECT_EQ(right["DistCentro"].dump(), "34.0");
    EXPECT_EQ(right["Perimetro"].dump(), "157.1");
    std::vector<int> expectedDeltas(1023, 0);
    expectedDeltas[1] = 3;
    expectedDeltas[2] = -2;
    expectedDeltas[3] = 126;
    expectedDeltas[4] = -126;
    EXPECT_EQ(right["deltas"].get<std::vector<int>>(), expectedDeltas);
    // The radius text's bytes 127, 130, 125, 253, 1, each one Windows-1252 character.
    const std::string text = right["RadioDeltas"];
    EXPECT_EQ(text.substr(0, 1), "\x7F");
    EXPECT_EQ(text.substr(1, 3), "\xE2\x80\x9A"); // 130 = 0x82, the single low quote
    EXPECT_EQ(text.substr(4, 1), "}");            // 125
    EXPECT_EQ(text.substr(5, 2), "\xC3\xBD");     // 253
    EXPECT_EQ(text.substr(7, 1), "\x01");         // 1
    // The left eye's delta 1 gives byte 128, which after the one-byte 127 at offset 0 takes three
    // UTF-8 bytes from offset 1.
    EXPECT_EQ(document["left"]["RadioDeltas"].get<std::string>().substr(1, 3), "\xE2\x82\xAC");

    EXPECT_EQ(document["DistBorde"].dump(), "9.0");
    EXPECT_EQ(document["FTYP"], -3);
    EXPECT_EQ(document["ZTILT"].dump(), "2.5");
    EXPECT_EQ(document["Status"], 0);
    EXPECT_EQ(document["ModoScan"], 3);

    const Json& jobJson = document["job"];
    EXPECT_EQ(jobJson["defText"], "DEF\xC3\xB1");
    EXPECT_EQ(jobJson["offeredFormats"], "1;400;E;B;F");
    EXPECT_EQ(jobJson["circ"].dump(), "[157.1,156.0]");
    EXPECT_EQ(jobJson["ftyp"], -3);
    EXPECT_EQ(jobJson["rightTraced"], true);
    EXPECT_EQ(jobJson["leftTraced"], false);
    // Only some of the job's keys are checked one by one. The count makes an added or lost key
    // fail the test.
    EXPECT_EQ(jobJson.size(), 20u);

    EXPECT_EQ(document["received"], Json::parse(R"({"trace": true,
                  "right": {"radii": {"declared": 400, "format": 1, "stored": 400, "dropped": 0},
                            "heights": null},
                  "left": {"radii": null, "heights": null}})"));
    // The messages passed in appear unchanged. The complete right receipt adds no note after them.
    EXPECT_EQ(document["messages"], Json::array({"Recibo Ack", "Formato no reconocido"}));
}

// The notes on what arrived, one per fault, after the console's messages.
TEST(ResultsJson, NotesOnWhatArrived) {
    struct Row {
        const char* name;
        PointReceipt rightRadii;
        PointReceipt leftHeights;
        std::vector<std::string> notes;
    };
    // An empty receipt declares nothing, so it adds no note for its eye.
    const PointReceipt none{};
    // PointReceipt fields read as declared, format, stored, dropped. In "beyond the capacity"
    // 10005 declared and 10000 stored with 5 dropped gives only the dropped note, not a
    // fewer-than-declared one. In "unknown formats" both eyes store 0, so the no-trace note comes
    // first, then two notes per eye.
    const Row rows[] = {
        {"all arrived", {400, 3, 400, 0}, none, {}},
        {"nothing came", none, none, {"no trace arrived: no radius of either eye was received"}},
        {"fewer than declared",
         {400, 1, 390, 0},
         {400, 4, 400, 0},
         {"right eye: 390 radii arrived, TRCFMT declared 400"}},
        {"beyond the capacity",
         {10005, 2, 10000, 5},
         none,
         {"right eye: 5 radii beyond the first 10000 were dropped"}},
        {"unknown formats",
         {360, 6, 0, 0},
         {360, 9, 0, 0},
         {"no trace arrived: no radius of either eye was received",
          "right eye: TRCFMT format 6 is not one the decoders read (1 to 4): its radii were not "
          "decoded",
          "right eye: 0 radii arrived, TRCFMT declared 360",
          "left eye: ZFMT format 9 is not one the decoders read (1 to 4): its Z heights were not "
          "decoded",
          "left eye: 0 Z heights arrived, ZFMT declared 360"}},
        {"HOYA block", {1500, kBlockFormat, 1500, 0}, none, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto job = std::make_unique<TFrameJob>();
        job->radiiReceipt[0] = row.rightRadii;
        job->heightsReceipt[1] = row.leftHeights;
        EXPECT_EQ(ReceiptNotes(*job), row.notes);
        std::vector<std::string> expected = {"envio F"};
        expected.insert(expected.end(), row.notes.begin(), row.notes.end());
        // MessagesWithNotes must append the same notes as ReceiptNotes, after the messages it is
        // given.
        EXPECT_EQ(MessagesWithNotes({"envio F"}, *job), expected);
    }
}

// Objects put one key per line with two spaces of indent per level, while arrays stay on one line
// separated by ", ". Floats keep ".0", quotes are escaped, and the text ends with a newline.
TEST(ResultsJson, PrintedLayoutOneKeyPerLineArraysInline) {
    Json document;
    document["a"] = FloatJson(50.0f);
    document["list"] = Json::array({1, -2, 3});
    document["inner"]["text"] = "x\"y";
    document["inner"]["pair"] = Json::array({FloatJson(0.5f), FloatJson(1.0f)});
    EXPECT_EQ(PrintJson(document), "{\n"
                                   "  \"a\": 50.0,\n"
                                   "  \"list\": [1, -2, 3],\n"
                                   "  \"inner\": {\n"
                                   "    \"text\": \"x\\\"y\",\n"
                                   "    \"pair\": [0.5, 1.0]\n"
                                   "  }\n"
                                   "}\n");
    // Parsing the printed text gives back the same document, so the layout changes no value.
    EXPECT_EQ(Json::parse(PrintJson(document)), document);
}

} // namespace
} // namespace kelvora
