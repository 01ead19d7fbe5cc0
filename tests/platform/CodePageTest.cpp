/*
 * Checks the Windows-1252 conversions both ways: byte to a UTF-16 unit, to a UTF-8 string and to a
 * UTF-16 string, and a character back to its byte. The five bytes that the code page leaves
 * undefined map to the C1 control of the same number. That gives every byte a character of its
 * own, so the mapping can be inverted. The tests check that no two bytes share a character and
 * that a text of all 256 bytes survives whole.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>

namespace kelvora {
namespace {

TEST(CodePage, CharactersOfTheCodePage) {
    struct Row {
        const char* name;
        std::uint8_t byte;
        char16_t character;
        std::string utf8;
    };
    const Row rows[] = {
        {"NUL stays a character", 0x00, 0x0000, std::string(1, '\0')},
        {"ASCII", 0x41, 0x0041, "A"},
        {"DEL", 0x7F, 0x007F, "\x7F"},
        {"euro sign", 0x80, 0x20AC, "\xE2\x82\xAC"},
        {"undefined 0x81", 0x81, 0x0081, "\xC2\x81"},
        {"single low quote", 0x82, 0x201A, "\xE2\x80\x9A"},
        {"undefined 0x8D", 0x8D, 0x008D, "\xC2\x8D"},
        {"Z caron", 0x8E, 0x017D, "\xC5\xBD"},
        {"undefined 0x8F", 0x8F, 0x008F, "\xC2\x8F"},
        {"undefined 0x90", 0x90, 0x0090, "\xC2\x90"},
        {"trade mark", 0x99, 0x2122, "\xE2\x84\xA2"},
        {"undefined 0x9D", 0x9D, 0x009D, "\xC2\x9D"},
        {"Y diaeresis", 0x9F, 0x0178, "\xC5\xB8"},
        {"no-break space", 0xA0, 0x00A0, "\xC2\xA0"},
        {"n tilde", 0xF1, 0x00F1, "\xC3\xB1"},
        {"y diaeresis", 0xFF, 0x00FF, "\xC3\xBF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is checked three ways: as the single character, as the UTF-8 string of one
        // byte, and as the UTF-16 string of one byte.
        EXPECT_EQ(Windows1252ToUnicode(row.byte), row.character);
        const std::string byte(1, static_cast<char>(row.byte));
        EXPECT_EQ(Windows1252ToUtf8(byte), row.utf8);
        EXPECT_EQ(Windows1252ToUtf16(byte), std::u16string(1, row.character));
    }
}

// The way back: the 256 characters of the code page give their byte, any other nothing.
TEST(CodePage, CharactersBackToBytes) {
    struct Row {
        const char* name;
        char32_t character;
        std::optional<std::uint8_t> byte;
    };
    const Row rows[] = {
        {"NUL", 0x0000, 0x00},
        {"ASCII", 0x0041, 0x41},
        {"euro sign", 0x20AC, 0x80},
        {"U+0081 is the undefined 0x81", 0x0081, 0x81},
        {"U+009D is the undefined 0x9D", 0x009D, 0x9D},
        {"Y diaeresis", 0x0178, 0x9F},
        {"n tilde", 0x00F1, 0xF1},
        {"y diaeresis", 0x00FF, 0xFF},
        {"U+0080 has no byte (0x80 is the euro sign)", 0x0080, std::nullopt},
        {"U+0082 has no byte", 0x0082, std::nullopt},
        {"Latin A with macron", 0x0100, std::nullopt},
        {"CJK", 0x4E2D, std::nullopt},
        {"a surrogate unit", 0xD83D, std::nullopt},
        {"replacement character", 0xFFFD, std::nullopt},
        {"emoji", 0x1F600, std::nullopt},
        {"beyond Unicode", 0x110000, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UnicodeToWindows1252(row.character), row.byte);
    }
    // Beyond the rows, every one of the 256 bytes must come back to itself through its character.
    for (int byte = 0; byte < 256; ++byte) {
        const auto expected = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(UnicodeToWindows1252(Windows1252ToUnicode(expected)), expected) << byte;
    }
}

// One character per byte and no two bytes alike: a text survives the conversion whole.
TEST(CodePage, EveryByteIsItsOwnCharacter) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    const std::u16string wide = Windows1252ToUtf16(all);
    // One UTF-16 unit per byte and 256 distinct units together show that no byte was dropped,
    // split or merged with another.
    ASSERT_EQ(wide.size(), all.size());
    EXPECT_EQ(std::set<char16_t>(wide.begin(), wide.end()).size(), 256u);

    // The UTF-8 form is that same sequence of characters.
    const std::string utf8 = Windows1252ToUtf8(all);
    std::u16string decoded;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Every character of the code page lies below U+10000, so its UTF-8 form has at most three
        // bytes, and a lead below 0xE0 starts a two-byte form. For the euro sign, E2 82 AC: 0xE2 &
        // 0x0F is 2, (2 << 6) | 0x02 is 130, and (130 << 6) | 0x2C is 0x20AC.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
        // A sequence that runs past the end means the UTF-8 text was cut short.
        ASSERT_LE(i + length, utf8.size());
        unsigned code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : (lead & 0x0Fu);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            // Each byte after the lead must have the 10xxxxxx form of a continuation byte.
            ASSERT_EQ(next & 0xC0u, 0x80u) << "continuation byte at " << i + k;
            code = (code << 6) | (next & 0x3Fu);
        }
        decoded.push_back(static_cast<char16_t>(code));
        i += length;
    }
    EXPECT_EQ(decoded, wide);
}

} // namespace
} // namespace kelvora
