// Windows-1252, the system's ANSI code page: how 8-bit texts (the tracer's texts, the
// radius texts) become Unicode, one character per byte.
//
// Contract
// - Pure functions, any thread; no failure: every byte value has exactly one character.
// - Bytes 0x00-0x7F and 0xA0-0xFF keep their value as code point. Bytes 0x80-0x9F are the
//   code page's own characters (0x80 the euro sign, 0x99 the trade mark sign ...); the five
//   bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the control
//   characters of the same value (U+0081 ...), as the Windows conversion does.
// - Every character lies in the Basic Multilingual Plane: one UTF-16 unit per byte.
// - The way back (UnicodeToWindows1252) knows exactly these 256 characters; any other
//   character has no byte (the caller decides what to do with it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// The character a byte stands for.
char16_t Windows1252ToUnicode(std::uint8_t byte);

// A whole text; the result has exactly as many UTF-16 units as the text has bytes.
std::u16string Windows1252ToUtf16(std::string_view bytes);

// A whole text as UTF-8 (one to three bytes per character), always valid UTF-8.
std::string Windows1252ToUtf8(std::string_view bytes);

// The byte that stands for a character (any Unicode code point); nothing when the code page
// has no byte for it (U+0080, U+4E00, U+1F600 ...).
std::optional<std::uint8_t> UnicodeToWindows1252(char32_t character);

} // namespace kelvora
