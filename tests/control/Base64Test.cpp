/*
 * Checks TBase64's encoder on fixed cases: standard Base64 grouping of three bytes into four
 * characters, with ';' at index 62, '/' at index 63 and ':' as padding. It also checks that output
 * of any length stays one unbroken line of kAlphabet characters, and the length and padding rules
 * for whole and partial groups.
 */
#include "control/Base64.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace kelvora {
namespace {

// Joins `times` copies of `piece`; zero times gives an empty string.
std::string Repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

struct EncodeRow {
    const char* name;
    std::string input;
    std::string expected;
};

TEST(Base64, EncodesWithItsOwnAlphabetAndPadding) {
    const EncodeRow rows[] = {
        {"three letters", "abc", "YWJj"},
        {"one byte left", "a", "YQ::"},
        {"two bytes left", "ab", "YWI:"},
        {"empty", "", ""},
        {"index 62 is semicolon", "\xFB\xEF\xBE", ";;;;"},
        {"index 63 is slash", "\xFF\xFF\xFF", "////"},
        {"all-zero group", std::string(3, '\0'), "AAAA"},
        {"zero byte inside", std::string("a\0b", 3), "YQBi"},
        {"zero byte at the end", std::string("ab\0", 3), "YWIA"},
        {"single zero byte", std::string(1, '\0'), "AA::"},
        {"radius text byte 127", "\x7F\x7F\x7F", "f39/"},
        {"radius text extremes", "\x01\xFD\x7F", "Af1/"},
        {"four bytes", "abcd", "YWJjZA::"},
        {"five bytes", "abcde", "YWJjZGU:"},
    };
    // One codec serves every row, so Encode must keep no state between calls.
    const TBase64 codec;
    for (const EncodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(codec.Encode(row.input), row.expected);
    }
}

// 1023 bytes are exactly 341 groups of three, so 341 × 4 = 1364 characters with no padding. Each
// group of three 0x7F bytes encodes as "f39/".
TEST(Base64, ARadiusTextOfUnchangedStepsIsWholeGroupsWithoutPadding) {
    const std::string radiusText(1023, '\x7F');
    const std::string encoded = TBase64{}.Encode(radiusText);
    EXPECT_EQ(encoded.size(), 1364u);
    EXPECT_EQ(encoded, Repeat("f39/", 341));
}

TEST(Base64, LongInputStaysOneLineOfTheAlphabet) {
    // Every byte value once, and more than the 57 bytes after which other encoders break
    // the line.
    std::string input;
    for (int b = 0; b < 256; ++b) {
        input += static_cast<char>(b);
    }
    // For n = 58, (58 + 2) / 3 * 4 = 80 characters, and 58 % 3 = 1 leaves two pad characters, so
    // the first ':' sits at 78. For 57 and 255 the groups are whole and find gives npos.
    for (std::size_t n : {57u, 58u, 76u, 255u, 256u}) {
        SCOPED_TRACE(n);
        const std::string encoded = TBase64{}.Encode(std::string_view(input).substr(0, n));
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
        const std::size_t padding = (3 - n % 3) % 3;
        EXPECT_EQ(encoded.find(':'), n % 3 == 0 ? std::string::npos : encoded.size() - padding);
        EXPECT_TRUE(
            std::all_of(encoded.begin(), encoded.end() - static_cast<long>(padding), [](char c) {
                return TBase64::kAlphabet.find(c) != std::string_view::npos;
            }));
    }
    // Standard Base64 of the same bytes, with ";" for "+" and ":" for "=".
    EXPECT_EQ(TBase64{}.Encode(input.substr(248, 8)), ";Pn6;/z9/v8:");
}

} // namespace
} // namespace kelvora
