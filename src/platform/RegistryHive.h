// RegistryHive: the contents of one registry hive in memory (a tree of keys, each with its
// values), and the text form in which a hive is kept: the Windows .reg export format.
//
// Contract
// - Pure data and pure functions: no files, no globals. Any thread; an object is used by one
//   thread at a time.
// - Names: a key name has 1 to 255 bytes and no backslash; a value name has 0 to 16,383
//   bytes, the empty name being the key's default value (written "@"). Neither holds a
//   control byte (0x00-0x1F, 0x7F). Names compare case-insensitively for the ASCII letters,
//   as on Windows, and keep the case they were first written with.
// - Bounded whatever the input: a hive text has at most kMaxHiveTextSize bytes, a hive at
//   most kMaxHiveEntries keys and values together, and keys lie at most kMaxKeyDepth levels
//   below the hive's root. Operations that would pass a limit fail and change nothing.
//
// Text form (FormatHive writes it, ParseHive reads it)
//   Windows Registry Editor Version 5.00
//   (blank line)
//   [HKEY_CURRENT_USER\Software\Ulvek\Kelvora]
//   "Baud"=dword:00002580
//   "Name"="text"
//   @="default"
// - Lines end in LF. One section per key, parents before children, sibling keys in the
//   order of their case-folded names, each section after a blank line; the root's own
//   section only when the root holds values. Values in the order of their case-folded
//   names, so the default value ("@") comes first.
// - An integer is written dword: with 8 lowercase hex digits.
// - A text made only of printable ASCII (0x20-0x7E) is written in double quotes, with '"'
//   and '\' escaped by a backslash as .reg files do. Any other text (one holding CR, LF,
//   NUL or another control byte, or a byte 0x80-0xFF) is written as hex(1): its characters
//   in Windows-1252 (platform/CodePage.h) as UTF-16LE, then one NUL character, which is how
//   Windows itself exports such a REG_SZ. Reading turns it back into the same bytes, so every
//   byte value survives and the file stays plain ASCII. Hex data lines longer than 80
//   columns go on after a trailing "\" like regedit's.
// - Values of other types (hex:, hex(N):) are kept as they are, byte for byte. hex(4) of
//   four bytes reads as an integer; hex(1) reads as a text when it is whole UTF-16 units
//   that all come from Windows-1252, and stays raw otherwise.
// - Reading also accepts: the header "REGEDIT4", CR LF line ends, comment lines starting
//   with ';', blank lines and spaces and tabs around entries and around '=', 1 to 8 hex
//   digits after dword:, and in a quoted text a backslash that escapes neither '"' nor '\'
//   (it stands for itself). A section or a value given twice is merged or replaced, as
//   importing the file would do.
// - Encodings, told by the byte-order mark: none, each byte is one Windows-1252 character
//   (the form written); EF BB BF, UTF-8; FF FE, UTF-16LE (what the Windows registry editor
//   exports); FE FF, UTF-16BE. In UTF-8 and UTF-16 files every character of a name or of a
//   quoted text that Windows-1252 has becomes its byte. A quoted text holding a character
//   the code page lacks (a CJK character, an emoji) is kept whole as REG_SZ data:
//   RegistryType::Other of type 1 holding its UTF-16LE units and a NUL, written back as
//   hex(1) (a registry editor reads it as the same text); ReadText does not find it. A key
//   or value name holding such a character makes the hive not parse (a name the system
//   could not write or compare).
// - It refuses (the hive does not parse; the error names the line and the reason): another
//   header, a value before the first section, a section of another hive, deletion entries
//   ("[-...]", "=-"), a name outside the limits, an unterminated text, a bad number, a
//   continued hex line at the end of the text, UTF-16 of an odd number of bytes or with
//   a surrogate out of its pair, bytes that are not UTF-8 after a UTF-8 mark, anything
//   else, and a text (counted in bytes as stored, before decoding) or hive beyond the
//   limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvora {

inline constexpr std::size_t kMaxHiveTextSize = std::size_t{4} << 20; // 4 MiB
inline constexpr std::size_t kMaxHiveEntries = 262144;                // keys and values
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxKeyNameSize = 255;
inline constexpr std::size_t kMaxValueNameSize = 16383;

enum class RegistryHive : std::uint8_t { CurrentUser, ClassesRoot };

// "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT".
std::string_view HiveName(RegistryHive hive);

enum class RegistryType : std::uint8_t {
    Dword, // REG_DWORD: a 32-bit integer
    Text,  // REG_SZ: a text of 8-bit characters (the system's ANSI code page)
    Other, // any other type, kept as raw bytes with its Windows type number
};

// The Windows type numbers of the two kinds the system uses.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegBinary = 3;

struct RegistryValue {
    RegistryType type = RegistryType::Text;
    std::uint32_t dword = 0;     // Dword
    std::string data;            // Text: the text's bytes; Other: the raw data
    std::uint32_t otherType = 0; // Other: the Windows type number (3 for "hex:")

    static RegistryValue Dword(std::uint32_t value);
    static RegistryValue Text(std::string text);
    static RegistryValue Other(std::uint32_t windowsType, std::string bytes);

    bool operator==(const RegistryValue&) const = default;
};

// ASCII case folding of a name (the key under which names are compared).
std::string FoldRegistryName(std::string_view name);

bool IsValidKeyName(std::string_view name);
bool IsValidValueName(std::string_view name);

// One key of a hive: its name as written, its values and its subkeys.
struct RegistryNode {
    struct NamedValue {
        std::string name; // as first written
        RegistryValue value;
    };

    std::string name;
    std::size_t depth = 0;                                        // 0 for the hive's root
    std::map<std::string, NamedValue> values;                     // by folded name
    std::map<std::string, std::unique_ptr<RegistryNode>> subkeys; // by folded name

    const RegistryNode* FindSubKey(std::string_view subkeyName) const;
    RegistryNode* FindSubKey(std::string_view subkeyName);
    const NamedValue* FindValue(std::string_view valueName) const;
};

// Why a change to a tree failed.
enum class RegistryTreeError : std::uint8_t { None, InvalidName, NotFound, TooLarge };

// A whole hive. Movable, not copyable.
class RegistryTree {
public:
    explicit RegistryTree(RegistryHive hive);

    // A hive as a new user's or a new machine's starts: HKEY_CURRENT_USER holds the empty key
    // "Software" (as every Windows user hive does), HKEY_CLASSES_ROOT holds nothing.
    static RegistryTree Fresh(RegistryHive hive);

    RegistryHive Hive() const { return hive_; }
    const RegistryNode& Root() const { return *root_; }
    std::size_t EntryCount() const { return entries_; }

    // The key at the end of `path` (names of one level each, matched case-insensitively);
    // the root for an empty path; nullptr when a level is missing.
    const RegistryNode* Find(const std::vector<std::string>& path) const;
    RegistryNode* Find(const std::vector<std::string>& path);

    // The subkey of `parent` named `name`, created when missing.
    struct SubKeyResult {
        RegistryNode* node = nullptr; // nullptr on failure
        bool created = false;         // whether it was created now
        RegistryTreeError error = RegistryTreeError::None;
    };
    SubKeyResult CreateSubKey(RegistryNode& parent, std::string_view name);
    // Sets a value; an existing value keeps the case of its name.
    RegistryTreeError SetValue(RegistryNode& node, std::string_view name,
                               const RegistryValue& value);
    RegistryTreeError DeleteValue(RegistryNode& node, std::string_view name);
    // Deletes the subkey and everything beneath it.
    RegistryTreeError DeleteSubKey(RegistryNode& node, std::string_view name);

private:
    RegistryHive hive_;
    std::unique_ptr<RegistryNode> root_;
    std::size_t entries_ = 0;
};

struct HiveParseResult {
    std::optional<RegistryTree> tree; // empty when the text does not parse
    std::string error;                // "line N: reason" when it does not
};

// Reads the text form of `hive`. Never throws beyond std::bad_alloc; any bytes give either
// a tree or an error.
HiveParseResult ParseHive(std::string_view text, RegistryHive hive);

// The text form of a tree (at most a little over kMaxHiveTextSize for a tree within the
// limits; the caller checks the size before keeping it).
std::string FormatHive(const RegistryTree& tree);

} // namespace kelvora
