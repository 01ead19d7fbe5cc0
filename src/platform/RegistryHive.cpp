/*
 * Reads and writes hive text in the .reg format and keeps the in-memory tree it maps to. ParseHive
 * picks the encoding from a byte-order mark, turns UTF-16 into UTF-8, and runs HiveParser line by
 * line. Section lines create keys along their path under the hive's root, and value lines set
 * values on the key of the last section; names and texts are stored as Windows-1252 bytes.
 * FormatHive walks the tree depth-first and writes the header, one section per key and one line
 * per value, with texts outside printable ASCII and other types as hex data. RegistryTree counts
 * keys and values in entries_, which CreateSubKey, SetValue, DeleteValue and DeleteSubKey keep in
 * step, and every name lookup goes through ASCII case folding.
 */
#include "platform/RegistryHive.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kelvora {
namespace {

// Either header is accepted as the first line after trimming, compared case-sensitively;
// FormatHive always writes the 5.00 one, so a REGEDIT4 file changes its header on its first write.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
// Byte-order marks that ParseHive checks at the very start of the text to pick the encoding; a
// text without one is read as Windows-1252 bytes, and FormatHive never writes one.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
// Column limit for hex data lines; AppendHexData breaks the byte list with a trailing backslash
// before a line would pass it.
constexpr std::size_t kHexLineLimit = 80;

// Control bytes are those below 0x20 and 0x7F; bytes from 0x80 up count as ordinary, so
// Windows-1252 letters pass the name checks.
bool IsControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Decides whether AppendValueLine may write a text in quotes: only bytes 0x20 to 0x7E qualify, so
// a tab, a line feed or any byte from 0x80 forces hex(1). An empty text qualifies and is written
// as "".
bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte <= 0x7E;
    });
}

// Folds only the ASCII letters A to Z; bytes from 0x80 stay as they are, so accented Windows-1252
// letters compare case-sensitively.
char FoldChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return FoldChar(x) == FoldChar(y);
           });
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsFolded(text.substr(0, prefix.size()), prefix);
}

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// Strips only spaces and tabs; the CR of a CRLF line is already removed by LineReader, and any
// other whitespace stays part of the text.
std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// 1 to 8 hex digits, nothing else.
std::optional<std::uint32_t> ParseHex32(std::string_view digits) {
    // At most 8 digits are taken, so the shifts cannot lose bits: "ffffffff" gives 0xFFFFFFFF and
    // "1f" gives 31, while a sign or an "0x" prefix fails because every byte must be a hex digit.
    if (digits.empty() || digits.size() > 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Always two lowercase digits, so 0x0A is written "0a"; the parser accepts either case.
void AppendHexByte(std::string& out, std::uint8_t byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
}

// How the characters of a hive text are written.
enum class HiveEncoding : std::uint8_t {
    Windows1252, // no byte-order mark: one byte per character (the form FormatHive writes)
    Utf8,        // after a UTF-8 byte-order mark, or decoded from UTF-16
};

// The code point of the UTF-8 sequence at `pos`, which moves past it; nothing for a
// malformed sequence (a stray continuation byte, an overlong form, a surrogate, a code
// point beyond U+10FFFF, a sequence cut short).
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t& pos) {
    // Precondition: pos < text.size(). On any failure pos is left unchanged, so a caller that
    // keeps looping must move past the byte itself.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 and above only code
    // points past U+10FFFF, so they fall to the failure branch together with stray continuation
    // bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // The whole sequence must lie within the text: a text ending in the first two bytes of a
    // three-byte sequence fails here.
    if (text.size() - pos < length) {
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0u) != 0x80u) {
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    // `least` rejects overlong forms the lead byte cannot rule out: E0 80 80 decodes to 0, below
    // 0x800, and fails. A good sequence such as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    pos += length;
    return code;
}

// Expects a code point from NextUtf8 or a joined surrogate pair, at most U+10FFFF and not a lone
// surrogate, and writes its shortest form of 1 to 4 bytes.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0u | (code >> 6)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0u | (code >> 12)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    } else {
        out.push_back(static_cast<char>(0xF0u | (code >> 18)));
        out.push_back(static_cast<char>(0x80u | ((code >> 12) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | ((code >> 6) & 0x3Fu)));
        out.push_back(static_cast<char>(0x80u | (code & 0x3Fu)));
    }
}

std::string LineError(std::size_t line, std::string_view reason) {
    // The same "line N: reason" form that HiveParser::Run gives, so decoding and parsing errors
    // read alike.
    return "line " + std::to_string(line) + ": " + std::string(reason);
}

// Checks that a text after a UTF-8 byte-order mark is UTF-8 throughout; the error names
// the line of the first malformed sequence.
std::optional<std::string> CheckUtf8(std::string_view text) {
    std::size_t line = 1;
    for (std::size_t pos = 0; pos < text.size();) {
        // A LF is counted before it is decoded, so a bad sequence starting right after it is
        // reported on the following line.
        if (text[pos] == '\n') {
            ++line;
        }
        if (!NextUtf8(text, pos)) {
            return LineError(line, "a byte sequence that is not UTF-8, in a text marked as UTF-8");
        }
    }
    return std::nullopt;
}

// UTF-16 decoded to UTF-8, or the reason it cannot be (an odd number of bytes, a surrogate
// without its partner).
struct Utf16Decoding {
    // One part carries the result: text on success; when text is empty, error holds a "line N:
    // ..." message.
    std::optional<std::string> text;
    std::string error;
};

Utf16Decoding Fails(std::string error) {
    return {std::nullopt, std::move(error)};
}

// UTF-16 (after its byte-order mark) as UTF-8.
Utf16Decoding Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    // Joins the two bytes at i into one 16-bit unit in the byte order the mark gave: bytes 41 00
    // give 0x0041 little-endian and 0x4100 big-endian.
    const auto unitAt = [&](std::size_t i) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? static_cast<char32_t>((first << 8) | second)
                         : static_cast<char32_t>((second << 8) | first);
    };
    std::string out;
    out.reserve(bytes.size());
    std::size_t line = 1;
    std::size_t i = 0;
    // Steps one unit at a time while two bytes remain; a surrogate pair consumes its second unit
    // through the extra i += 2 below.
    for (; i + 1 < bytes.size(); i += 2) {
        char32_t code = unitAt(i);
        if (code >= 0xDC00 && code <= 0xDFFF) {
            return Fails(LineError(line, "a UTF-16 low surrogate without a high one before it"));
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
            // The low unit is read only when both its bytes are there (i + 3 < size); otherwise
            // low is 0, which fails the range check like any unit that is not a low surrogate.
            const char32_t low = i + 3 < bytes.size() ? unitAt(i + 2) : 0;
            if (low < 0xDC00 || low > 0xDFFF) {
                return Fails(LineError(line, "a UTF-16 high surrogate without a low one after it"));
            }
            // Joins the pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        // Lines are counted on decoded characters, so error messages name the line as the parser
        // would see it.
        if (code == '\n') {
            ++line;
        }
        AppendUtf8(out, code);
    }
    // One byte is left over only for an odd count, which cannot form a whole unit.
    if (i < bytes.size()) {
        return Fails(
            LineError(line, "the UTF-16 text ends in half a character (an odd number of bytes)"));
    }
    return {std::move(out), {}};
}

// The Windows-1252 bytes of a UTF-8 text; nothing when a character has no byte there.
std::optional<std::string> Utf8ToWindows1252(std::string_view text) {
    // All or nothing: one character without a byte in the code page drops the whole conversion,
    // which the parser reports or, for value data, answers by keeping the raw REG_SZ bytes.
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> code = NextUtf8(text, pos);
        const std::optional<std::uint8_t> byte = code ? UnicodeToWindows1252(*code) : std::nullopt;
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// The data of a REG_SZ holding a UTF-8 text: UTF-16LE units and one NUL character, as
// Windows stores it.
std::string Utf8ToRegSzBytes(std::string_view text) {
    // Inverse of the pair join in Utf16ToUtf8: 0x1F600 minus 0x10000 is 0xF600, whose top ten bits
    // 0x3D give D83D and low ten bits 0x200 give DE00; each unit goes out low byte first.
    std::string bytes;
    bytes.reserve(text.size() * 2 + 2);
    const auto append = [&bytes](char32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFFu));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFFu));
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::optional<char32_t> code = NextUtf8(text, pos);
        if (!code) {
            ++pos; // not met: the text was checked; skip the byte rather than loop
            continue;
        }
        if (*code >= 0x10000) {
            append(0xD800 + ((*code - 0x10000) >> 10));
            append(0xDC00 + ((*code - 0x10000) & 0x3FFu));
        } else {
            append(*code);
        }
    }
    bytes.append(2, '\0');
    return bytes;
}

// The data bytes of a text kept as hex(1): UTF-16LE of its characters and a NUL character.
std::string TextToHex1Bytes(std::string_view text) {
    // Each byte is one Windows-1252 character widened to its UTF-16 unit, low byte first: the text
    // "a<TAB>b" becomes 61,00,09,00,62,00 followed by the 00,00 terminator.
    std::string bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char c : text) {
        const char16_t unit = Windows1252ToUnicode(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

// The text that hex(1) data stands for; nothing when it is not whole Windows-1252 units.
// One terminating NUL character is dropped when present.
std::optional<std::string> Hex1BytesToText(std::string_view bytes) {
    // An odd count cannot be whole units; ValueFromHex then keeps the bytes unchanged under their
    // own type.
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::size_t units = bytes.size() / 2;
    // Only one trailing NUL unit is dropped: 61,00,62,00,00,00 and 61,00,62,00 both give "ab",
    // while 61,00,00,00,00,00 gives "a" followed by a NUL byte.
    if (units > 0 && bytes[bytes.size() - 1] == '\0' && bytes[bytes.size() - 2] == '\0') {
        --units;
    }
    std::string text;
    text.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        const auto unit = static_cast<char16_t>(low | (high << 8));
        // A unit with no byte in the code page fails the whole conversion, so such REG_SZ data
        // stays as raw bytes instead of losing characters.
        const std::optional<std::uint8_t> byte = UnicodeToWindows1252(unit);
        if (!byte) {
            return std::nullopt;
        }
        text.push_back(static_cast<char>(*byte));
    }
    return text;
}

// A value as read from hex data of a given type: integers and texts take their own kind.
RegistryValue ValueFromHex(std::uint32_t windowsType, std::string bytes) {
    // A dword is taken from exactly four bytes, least significant first: 78,56,34,12 gives
    // 0x12345678. With any other length the data stays Other of that type.
    if (windowsType == kRegDword && bytes.size() == 4) {
        std::uint32_t value = 0;
        for (std::size_t i = 4; i-- > 0;) {
            value = (value << 8) | static_cast<unsigned char>(bytes[i]);
        }
        return RegistryValue::Dword(value);
    }
    // REG_SZ data becomes a Text only when Hex1BytesToText accepts it; otherwise it stays Other
    // with type kRegSz and is written back byte for byte.
    if (windowsType == kRegSz) {
        if (std::optional<std::string> text = Hex1BytesToText(bytes)) {
            return RegistryValue::Text(std::move(*text));
        }
    }
    return RegistryValue::Other(windowsType, std::move(bytes));
}

// "..." with '"' and '\' escaped.
void AppendQuoted(std::string& out, std::string_view text) {
    // Escapes exactly the two sequences ParseQuoted reads back, so a printable text round-trips:
    // a"b\c is written "a\"b\\c".
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

// hex:... or hex(N):..., continued with "\" past kHexLineLimit columns.
void AppendHexData(std::string& out, std::string_view prefix, std::string_view bytes,
                   std::size_t column) {
    // `column` is the width already on the line (the quoted name and '='), so the first line's
    // breaks count the name. Breaks fall only between bytes, never inside the prefix or after the
    // last byte.
    out.append(prefix);
    column += prefix.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        AppendHexByte(out, static_cast<std::uint8_t>(bytes[i]));
        column += 2;
        if (i + 1 < bytes.size()) {
            out.push_back(',');
            ++column;
            // Room for the next "xx," and the continuation mark.
            if (column + 4 > kHexLineLimit) {
                out.append("\\\n  ");
                column = 2;
            }
        }
    }
}

void AppendValueLine(std::string& out, const RegistryNode::NamedValue& named) {
    // Lets the hex writers know how wide the name part of this line already is.
    const std::size_t lineStart = out.size();
    // The empty name is the default value, written as @, which the parser reads back as the empty
    // name.
    if (named.name.empty()) {
        out.push_back('@');
    } else {
        AppendQuoted(out, named.name);
    }
    out.push_back('=');
    const RegistryValue& value = named.value;
    switch (value.type) {
    case RegistryType::Dword: {
        // Eight hex digits, most significant byte first: 31 is written dword:0000001f.
        out.append("dword:");
        for (int shift = 24; shift >= 0; shift -= 8) {
            AppendHexByte(out, static_cast<std::uint8_t>(value.dword >> shift));
        }
        break;
    }
    case RegistryType::Text:
        if (IsPrintableAscii(value.data)) {
            AppendQuoted(out, value.data);
        } else {
            // Texts outside printable ASCII go as hex(1) so the hive stays ASCII and no LF inside
            // a text can split its line.
            AppendHexData(out, "hex(1):", TextToHex1Bytes(value.data), out.size() - lineStart);
        }
        break;
    case RegistryType::Other: {
        std::string prefix = "hex:";
        // The binary type is written hex:, any other as hex(N) with N in lowercase hex without
        // leading zeros: type 0x1a gives hex(1a):, and shift == 0 still writes a single digit for
        // type 0, giving hex(0):.
        if (value.otherType != kRegBinary) {
            prefix = "hex(";
            bool leading = true;
            for (int shift = 28; shift >= 0; shift -= 4) {
                const auto digit = (value.otherType >> shift) & 0x0Fu;
                if (digit != 0 || !leading || shift == 0) {
                    prefix.push_back("0123456789abcdef"[digit]);
                    leading = false;
                }
            }
            prefix.append("):");
        }
        AppendHexData(out, prefix, value.data, out.size() - lineStart);
        break;
    }
    }
    // Every value line, including a wrapped hex one, ends with a single LF; no CR is ever written.
    out.push_back('\n');
}

void AppendSection(std::string& out, const RegistryNode& node, std::string& path) {
    // path is shared across the recursion: each call appends "\name" and the resize on return
    // restores it, so siblings never see each other's names.
    const std::size_t pathSize = path.size();
    if (node.depth > 0) {
        path.push_back('\\');
        path.append(node.name);
    }
    // The root gets a section only when it holds values, but every other key gets one even when
    // empty, because only a section line makes the parser create a key; an empty key without
    // subkeys would otherwise vanish on the next read.
    if (node.depth > 0 || !node.values.empty()) {
        out.append("\n[");
        out.append(path);
        out.append("]\n");
        for (const auto& [folded, named] : node.values) {
            AppendValueLine(out, named);
        }
    }
    // Subkeys come after their parent's values, in the map's order, so a parent's section always
    // precedes its children's.
    for (const auto& [folded, child] : node.subkeys) {
        AppendSection(out, *child, path);
    }
    path.resize(pathSize);
}

std::size_t CountEntries(const RegistryNode& node) {
    // Counts the node, its values and everything beneath, matching what CreateSubKey and SetValue
    // added to entries_: a key with two values and one empty subkey counts 1 + 2 + 1 = 4.
    std::size_t count = 1 + node.values.size();
    for (const auto& [folded, child] : node.subkeys) {
        count += CountEntries(*child);
    }
    return count;
}

// Lines of a text, each without its LF and without one CR before it.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    // The last line is returned even without a LF, and a final LF yields no extra empty line:
    // "a\nb\n" gives "a" and "b". Number() is the 1-based number of the line last returned, 0
    // before the first.
    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) {
            return false;
        }
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos_ = end + 1;
        ++number_;
        return true;
    }
    std::size_t Number() const { return number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// Parses one text once: Run consumes lines_, fills tree_ and on success moves the tree out.
// current_ points at the key of the last section line and stays valid while the tree grows,
// because each key is a separately allocated node.
class HiveParser {
public:
    HiveParser(std::string_view text, RegistryHive hive, HiveEncoding encoding)
        : lines_(text), tree_(hive), encoding_(encoding) {}

    HiveParseResult Run() {
        if (!ParseAll()) {
            return {std::nullopt, "line " +
                                      std::to_string(std::max<std::size_t>(lines_.Number(), 1)) +
                                      ": " + error_};
        }
        return {std::move(tree_), {}};
    }

private:
    // Records the reason and returns false, so a step can end with return Fail(...); every caller
    // stops on false, so only the first failure is reported.
    bool Fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    // A name or text as the tree keeps it: Windows-1252 bytes. Nothing when the text is
    // UTF-8 and holds a character that the code page lacks.
    std::optional<std::string> Windows1252Text(std::string_view text) const {
        // Without a byte-order mark the bytes are taken as Windows-1252 unchecked; after a UTF-8
        // or UTF-16 mark every character must map into the code page.
        if (encoding_ == HiveEncoding::Windows1252) {
            return std::string(text);
        }
        return Utf8ToWindows1252(text);
    }

    bool ParseAll() {
        std::string_view line;
        // An empty text fails here with the header message, as does any other first line, even a
        // blank or comment line.
        if (!lines_.Next(line)) {
            return Fail("the header \"Windows Registry Editor Version 5.00\" is missing");
        }
        line = Trim(line);
        if (line != kHeader5 && line != kHeader4) {
            return Fail("the header \"Windows Registry Editor Version 5.00\" is missing");
        }
        while (lines_.Next(line)) {
            line = Trim(line);
            // Blank lines and lines starting with ';' are skipped anywhere after the header; any
            // other line is a section if it starts with '[' and a value otherwise.
            if (line.empty() || line.front() == ';') {
                continue;
            }
            const bool ok = line.front() == '[' ? ParseSection(line) : ParseValue(line);
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    bool ParseSection(std::string_view line) {
        // line is trimmed and starts with '[', so it is not empty here; "[HKEY_CURRENT_USER"
        // without its closing bracket fails.
        if (line.back() != ']') {
            return Fail("a section does not end with ']'");
        }
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-') {
            return Fail("a deletion entry has no place in a hive");
        }
        const std::string_view hiveName = HiveName(tree_.Hive());
        std::size_t split = path.find('\\');
        // The first path part must be this tree's hive, compared with ASCII folding:
        // "[hkey_current_user\Software]" is accepted in the HKEY_CURRENT_USER hive and
        // "[HKEY_CLASSES_ROOT]" is not. "[]" fails as well, since its empty first part matches no
        // hive name.
        if (!EqualsFolded(path.substr(0, split), hiveName)) {
            return Fail("the section is not in " + std::string(hiveName));
        }
        RegistryNode* node = tree_.Find({});
        // Each further part is opened or created in turn, so "[HKEY_CURRENT_USER\A\B]" creates A
        // when it is missing; a doubled or trailing backslash gives an empty part, which
        // IsValidKeyName refuses.
        while (split != std::string_view::npos) {
            path.remove_prefix(split + 1);
            split = path.find('\\');
            const std::optional<std::string> name = Windows1252Text(path.substr(0, split));
            if (!name) {
                return Fail("a key name holds a character that Windows-1252 lacks");
            }
            if (!IsValidKeyName(*name)) {
                return Fail("a key name is empty, longer than 255 bytes or holds a control byte");
            }
            // A key that appears again, in any letter case, resolves to the existing node, so its
            // sections merge and it keeps the case of its first appearance.
            const RegistryTree::SubKeyResult sub = tree_.CreateSubKey(*node, *name);
            node = sub.node;
            if (node == nullptr) {
                return Fail(sub.error == RegistryTreeError::TooLarge
                                ? "the hive has too many keys and values or levels"
                                : "a key name is not valid");
            }
        }
        // Values on the following lines go to this key until the next section.
        current_ = node;
        return true;
    }

    // A quoted text starting at rest[0] == '"'; `rest` is left after the closing quote.
    bool ParseQuoted(std::string_view& rest, std::string& text) {
        text.clear();
        std::size_t i = 1;
        while (i < rest.size()) {
            const char c = rest[i];
            if (c == '"') {
                rest.remove_prefix(i + 1);
                return true;
            }
            if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) {
                text.push_back(rest[i + 1]);
                i += 2;
                continue;
            }
            text.push_back(c);
            ++i;
        }
        // The closing quote must be on the same line; quoted texts are never continued.
        return Fail("a text in quotes does not end on its line");
    }

    bool ParseValue(std::string_view line) {
        if (current_ == nullptr) {
            return Fail("a value comes before the first section");
        }
        std::string name;
        std::string_view rest = line;
        // "@" names the default value; a quoted "" also gives the empty name, since
        // IsValidValueName accepts it, so both reach the same value.
        if (rest.front() == '@') {
            rest.remove_prefix(1);
        } else if (rest.front() == '"') {
            std::string written;
            if (!ParseQuoted(rest, written)) {
                return false;
            }
            std::optional<std::string> converted = Windows1252Text(written);
            if (!converted) {
                return Fail("a value name holds a character that Windows-1252 lacks");
            }
            name = std::move(*converted);
            if (!IsValidValueName(name)) {
                return Fail("a value name is empty, too long or holds a control byte");
            }
        } else {
            return Fail("the line is neither a section nor a value");
        }
        // Spaces or tabs may stand on either side of '='.
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') {
            return Fail("a value name is not followed by '='");
        }
        rest = TrimLeft(rest.substr(1));
        RegistryValue value;
        if (!ParseData(rest, value)) {
            return false;
        }
        // A name that appears twice in one key, in any case, replaces the earlier value and keeps
        // the first spelling, as SetValue does.
        const RegistryTreeError error = tree_.SetValue(*current_, name, value);
        if (error != RegistryTreeError::None) {
            return Fail(error == RegistryTreeError::TooLarge
                            ? "the hive has too many keys and values"
                            : "a value name is not valid");
        }
        return true;
    }

    bool ParseData(std::string_view data, RegistryValue& value) {
        if (!data.empty() && data.front() == '"') {
            std::string text;
            if (!ParseQuoted(data, text)) {
                return false;
            }
            // Only spaces and tabs may follow the closing quote; a comment after the text fails.
            if (!Trim(data).empty()) {
                return Fail("something follows a text in quotes");
            }
            // A text with characters beyond the code page keeps them all as the raw
            // REG_SZ data (written back as hex(1)), as hex(1) data of such a text reads.
            std::optional<std::string> converted = Windows1252Text(text);
            value = converted ? RegistryValue::Text(std::move(*converted))
                              : RegistryValue::Other(kRegSz, Utf8ToRegSzBytes(text));
            return true;
        }
        if (Trim(data) == "-") {
            return Fail("a deletion entry has no place in a hive");
        }
        // The type prefixes compare with ASCII folding, so DWORD: and Hex: are accepted;
        // "dword:1f" gives 31, and no digits or more than eight fail.
        if (StartsWithFolded(data, "dword:")) {
            const std::optional<std::uint32_t> number = ParseHex32(Trim(data.substr(6)));
            if (!number) {
                return Fail("dword: is not followed by 1 to 8 hex digits");
            }
            value = RegistryValue::Dword(*number);
            return true;
        }
        if (StartsWithFolded(data, "hex")) {
            return ParseHexValue(data.substr(3), value);
        }
        return Fail("the value is neither a text, a dword nor hex data");
    }

    // After "hex": ":" or "(N):", then the bytes, possibly continued on further lines.
    bool ParseHexValue(std::string_view rest, RegistryValue& value) {
        std::uint32_t windowsType = kRegBinary;
        // "(2)" gives type 2; "()", a missing ')' or more than eight digits fail. Without
        // parentheses the type is kRegBinary.
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            const std::optional<std::uint32_t> number = close == std::string_view::npos
                                                            ? std::nullopt
                                                            : ParseHex32(rest.substr(1, close - 1));
            if (!number) {
                return Fail("hex( is not followed by 1 to 8 hex digits and ')'");
            }
            windowsType = *number;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') {
            return Fail("hex data does not start with ':'");
        }
        std::string list(Trim(rest.substr(1)));
        // A trailing backslash continues the list on the next line, which is trimmed and appended:
        // "41,\" followed by "  00" gives "41,00".
        while (!list.empty() && list.back() == '\\') {
            list.pop_back();
            std::string_view next;
            if (!lines_.Next(next)) {
                return Fail("hex data goes on past the end of the hive");
            }
            list.append(Trim(next));
        }
        std::string bytes;
        if (!ParseHexList(list, bytes)) {
            return false;
        }
        value = ValueFromHex(windowsType, std::move(bytes));
        return true;
    }

    bool ParseHexList(std::string_view list, std::string& bytes) {
        // An empty or blank list gives no bytes, so "hex:" alone is empty data; otherwise items
        // are split at commas and trimmed, each one or two hex digits, and an empty item, as in
        // "41,,00" or a trailing comma, fails.
        if (Trim(list).empty()) {
            return true;
        }
        while (true) {
            const std::size_t comma = list.find(',');
            const std::string_view token = Trim(list.substr(0, comma));
            const std::optional<std::uint32_t> byte =
                token.size() <= 2 ? ParseHex32(token) : std::nullopt;
            if (!byte) {
                return Fail("hex data holds something other than bytes and commas");
            }
            bytes.push_back(static_cast<char>(*byte));
            if (comma == std::string_view::npos) {
                return true;
            }
            list.remove_prefix(comma + 1);
        }
    }

    LineReader lines_;
    RegistryTree tree_;
    HiveEncoding encoding_;
    // Null until the first section line, so a value before any section fails.
    RegistryNode* current_ = nullptr;
    std::string error_;
};

} // namespace

std::string_view HiveName(RegistryHive hive) {
    // Every hive other than ClassesRoot is named HKEY_CURRENT_USER; the name heads every section
    // path and is checked against each section's first part.
    return hive == RegistryHive::ClassesRoot ? "HKEY_CLASSES_ROOT" : "HKEY_CURRENT_USER";
}

RegistryValue RegistryValue::Dword(std::uint32_t value) {
    RegistryValue result;
    result.type = RegistryType::Dword;
    result.dword = value;
    return result;
}

RegistryValue RegistryValue::Text(std::string text) {
    RegistryValue result;
    result.type = RegistryType::Text;
    result.data = std::move(text);
    return result;
}

RegistryValue RegistryValue::Other(std::uint32_t windowsType, std::string bytes) {
    RegistryValue result;
    result.type = RegistryType::Other;
    result.otherType = windowsType;
    result.data = std::move(bytes);
    return result;
}

std::string FoldRegistryName(std::string_view name) {
    // The ASCII-folded name is the map key for subkeys and values, while the nodes keep the
    // spelling as first written beside it.
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldChar);
    return folded;
}

bool IsValidKeyName(std::string_view name) {
    // Key names must be 1 to kMaxKeyNameSize bytes with no backslash, the path separator, and no
    // control byte.
    return !name.empty() && name.size() <= kMaxKeyNameSize &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '\\' || IsControl(c); });
}

bool IsValidValueName(std::string_view name) {
    // Value names may be empty, the default value, and may hold backslashes because they are
    // written in quotes; only length and control bytes are checked.
    return name.size() <= kMaxValueNameSize && std::none_of(name.begin(), name.end(), IsControl);
}

const RegistryNode* RegistryNode::FindSubKey(std::string_view subkeyName) const {
    const auto found = subkeys.find(FoldRegistryName(subkeyName));
    return found == subkeys.end() ? nullptr : found->second.get();
}

RegistryNode* RegistryNode::FindSubKey(std::string_view subkeyName) {
    const auto found = subkeys.find(FoldRegistryName(subkeyName));
    return found == subkeys.end() ? nullptr : found->second.get();
}

const RegistryNode::NamedValue* RegistryNode::FindValue(std::string_view valueName) const {
    const auto found = values.find(FoldRegistryName(valueName));
    return found == values.end() ? nullptr : &found->second;
}

RegistryTree::RegistryTree(RegistryHive hive)
    : hive_(hive), root_(std::make_unique<RegistryNode>()) {
    // The root node carries the hive's name; FormatHive builds section paths from HiveName, not
    // from this field.
    root_->name = std::string(HiveName(hive));
}

RegistryTree RegistryTree::Fresh(RegistryHive hive) {
    RegistryTree tree(hive);
    // A fresh HKEY_CURRENT_USER tree starts with the key "Software", counted as one entry; a fresh
    // HKEY_CLASSES_ROOT tree is empty.
    if (hive == RegistryHive::CurrentUser) {
        tree.CreateSubKey(*tree.root_, "Software");
    }
    return tree;
}

const RegistryNode* RegistryTree::Find(const std::vector<std::string>& path) const {
    // An empty path gives the root and one missing level gives null; lookups fold case, so
    // {"software"} finds "Software".
    const RegistryNode* node = root_.get();
    for (const std::string& name : path) {
        node = node->FindSubKey(name);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

RegistryNode* RegistryTree::Find(const std::vector<std::string>& path) {
    RegistryNode* node = root_.get();
    for (const std::string& name : path) {
        node = node->FindSubKey(name);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

RegistryTree::SubKeyResult RegistryTree::CreateSubKey(RegistryNode& parent, std::string_view name) {
    if (!IsValidKeyName(name)) {
        return {nullptr, false, RegistryTreeError::InvalidName};
    }
    std::string folded = FoldRegistryName(name);
    // An existing key in any case is returned with the flag false before any limit is checked, so
    // a full hive can still open its keys. A new key counts one entry and is refused once entries_
    // reaches kMaxHiveEntries or when its parent is at kMaxKeyDepth.
    const auto found = parent.subkeys.find(folded);
    if (found != parent.subkeys.end()) {
        return {found->second.get(), false, RegistryTreeError::None};
    }
    if (entries_ >= kMaxHiveEntries || parent.depth >= kMaxKeyDepth) {
        return {nullptr, false, RegistryTreeError::TooLarge};
    }
    auto node = std::make_unique<RegistryNode>();
    node->name = std::string(name);
    node->depth = parent.depth + 1;
    RegistryNode* result = node.get();
    parent.subkeys.emplace(std::move(folded), std::move(node));
    ++entries_;
    return {result, true, RegistryTreeError::None};
}

RegistryTreeError RegistryTree::SetValue(RegistryNode& node, std::string_view name,
                                         const RegistryValue& value) {
    if (!IsValidValueName(name)) {
        return RegistryTreeError::InvalidName;
    }
    // The bytes of every value type are bounded by kMaxHiveTextSize, the same limit as the whole
    // hive text.
    if (value.data.size() > kMaxHiveTextSize) {
        return RegistryTreeError::TooLarge;
    }
    std::string folded = FoldRegistryName(name);
    const auto found = node.values.find(folded);
    // Replacing changes only the value, not the stored name, and needs no room under the entry
    // limit; only a new name adds an entry.
    if (found != node.values.end()) {
        found->second.value = value;
        return RegistryTreeError::None;
    }
    if (entries_ >= kMaxHiveEntries) {
        return RegistryTreeError::TooLarge;
    }
    node.values.emplace(std::move(folded), RegistryNode::NamedValue{std::string(name), value});
    ++entries_;
    return RegistryTreeError::None;
}

RegistryTreeError RegistryTree::DeleteValue(RegistryNode& node, std::string_view name) {
    if (!IsValidValueName(name)) {
        return RegistryTreeError::InvalidName;
    }
    // erase reports how many it removed, so a missing name is NotFound and leaves entries_
    // unchanged.
    if (node.values.erase(FoldRegistryName(name)) == 0) {
        return RegistryTreeError::NotFound;
    }
    --entries_;
    return RegistryTreeError::None;
}

RegistryTreeError RegistryTree::DeleteSubKey(RegistryNode& node, std::string_view name) {
    if (!IsValidKeyName(name)) {
        return RegistryTreeError::InvalidName;
    }
    const auto found = node.subkeys.find(FoldRegistryName(name));
    if (found == node.subkeys.end()) {
        return RegistryTreeError::NotFound;
    }
    // The subtree is counted before erase destroys it; entries_ then drops by every key and value
    // beneath, 4 for a key with two values and one empty subkey.
    entries_ -= CountEntries(*found->second);
    node.subkeys.erase(found);
    return RegistryTreeError::None;
}

HiveParseResult ParseHive(std::string_view text, RegistryHive hive) {
    // The limit applies to the bytes as given, before any decoding; the UTF-8 form of a UTF-16
    // file can differ in length.
    if (text.size() > kMaxHiveTextSize) {
        return {std::nullopt,
                "the hive is larger than " + std::to_string(kMaxHiveTextSize) + " bytes"};
    }
    // The byte-order mark tells the encoding; UTF-16 is read as its UTF-8 form, whose
    // structure (ASCII brackets, quotes, LF) is the same.
    std::string decoded;
    HiveEncoding encoding = HiveEncoding::Windows1252;
    // Text after a UTF-8 mark is validated whole first, so the later conversion of its names and
    // texts never meets a malformed sequence.
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        text.remove_prefix(kUtf8Bom.size());
        encoding = HiveEncoding::Utf8;
        if (std::optional<std::string> error = CheckUtf8(text)) {
            return {std::nullopt, std::move(*error)};
        }
    } else if (text.substr(0, 2) == kUtf16LeBom || text.substr(0, 2) == kUtf16BeBom) {
        // The mark's byte order decides how Utf16ToUtf8 joins each pair of bytes.
        const bool bigEndian = text.substr(0, 2) == kUtf16BeBom;
        Utf16Decoding decoding = Utf16ToUtf8(text.substr(2), bigEndian);
        if (!decoding.text) {
            return {std::nullopt, std::move(decoding.error)};
        }
        decoded = std::move(*decoding.text);
        // The parser keeps views into text, so it must point at a string that outlives
        // parser.Run(); hence decoded is declared outside this branch.
        text = decoded;
        encoding = HiveEncoding::Utf8;
    }
    HiveParser parser(text, hive, encoding);
    return parser.Run();
}

std::string FormatHive(const RegistryTree& tree) {
    // Always the 5.00 header, LF lines and no byte-order mark, whatever form the hive was read
    // from.
    std::string out(kHeader5);
    out.push_back('\n');
    // path starts as the hive name and AppendSection adds "\name" per level, giving sections such
    // as [HKEY_CURRENT_USER\Software].
    std::string path(HiveName(tree.Hive()));
    AppendSection(out, tree.Root(), path);
    return out;
}

} // namespace kelvora
