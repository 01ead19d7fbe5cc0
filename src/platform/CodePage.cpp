/*
 * Maps Windows-1252 bytes to Unicode through one 32-entry table for 0x80-0x9F, with every other
 * byte keeping its value, and encodes the result as UTF-16 or UTF-8. The way back checks the two
 * pass-through ranges first and otherwise searches the same table, so both directions agree.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <array>

namespace kelvora {
namespace {

// 0x80 to 0x9F; the undefined positions carry their own value.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 0x88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 0x98
};

// Encodes one BMP unit as UTF-8 in one to three bytes; for example U+20AC (byte 0x80) gives E2 82
// AC.
void AppendUtf8(std::string& out, char16_t unit) {
    const unsigned code = unit;
    if (code < 0x80u) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800u) {
        out.push_back(static_cast<char>(0xC0u | (code >> 6)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    } else {
        // No surrogates occur: every character of the code page is below U+D800.
        out.push_back(static_cast<char>(0xE0u | (code >> 12)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    }
}

} // namespace

char16_t Windows1252ToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) {
        return kHighControls[static_cast<std::size_t>(byte - 0x80)];
    }
    return static_cast<char16_t>(byte);
}

std::u16string Windows1252ToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out.push_back(Windows1252ToUnicode(static_cast<std::uint8_t>(c)));
    }
    return out;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
    std::string out;
    // The reserve covers pure ASCII; each byte of 0x80 or above takes two or three UTF-8 bytes and
    // grows the string.
    out.reserve(bytes.size());
    for (char c : bytes) {
        AppendUtf8(out, Windows1252ToUnicode(static_cast<std::uint8_t>(c)));
    }
    return out;
}

std::optional<std::uint8_t> UnicodeToWindows1252(char32_t character) {
    // Characters U+0080 to U+009F fall through to the table search, so only the five undefined
    // positions, which hold their own value, map back.
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        return static_cast<std::uint8_t>(character);
    }
    // 0x80-0x9F: the one byte of that range whose character it is, if any.
    const auto found = std::find(kHighControls.begin(), kHighControls.end(), character);
    if (found == kHighControls.end()) {
        return std::nullopt;
    }
    // The table index is the byte's offset from 0x80: U+0178 sits at index 31, giving 0x9F.
    return static_cast<std::uint8_t>(0x80 + (found - kHighControls.begin()));
}

} // namespace kelvora
