// The hive's text form: what is written, what is read back, what is refused, and that no
// bytes make the reader misbehave.
#include "platform/RegistryHive.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kelvora {
namespace {

// The header line that FormatHive writes first; expected texts and inputs are built from it.
constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// When the text is refused, the failure is recorded and an empty tree of the hive is returned, so
// the test goes on and its later checks fail with their own messages.
RegistryTree MustParse(const std::string& text, RegistryHive hive = RegistryHive::CurrentUser) {
    HiveParseResult parsed = ParseHive(text, hive);
    EXPECT_TRUE(parsed.tree.has_value()) << parsed.error << "\n" << text;
    return parsed.tree ? std::move(*parsed.tree) : RegistryTree(hive);
}

// The value `name` of the key at `path` in a parsed text.
std::optional<RegistryValue> ValueAt(const RegistryTree& tree, const std::vector<std::string>& path,
                                     const std::string& name) {
    // A missing key and a missing value both give nullopt.
    const RegistryNode* node = tree.Find(path);
    const RegistryNode::NamedValue* named = node == nullptr ? nullptr : node->FindValue(name);
    return named == nullptr ? std::nullopt : std::optional<RegistryValue>(named->value);
}

// A text as the Windows registry editor exports it: the mark FF FE, then each UTF-16 unit
// low byte first (big-endian: FE FF, high byte first). Units are given one by one, so the
// fixture holds exactly the bytes written here.
std::string Utf16(const std::u16string& units, bool bigEndian = false) {
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : units) {
        // Each unit splits into a low and a high byte. U+20AC gives AC 20 in little-endian order
        // and 20 AC in big-endian.
        const auto low = static_cast<char>(unit & 0xFF);
        const auto high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// A tree with one key Software\Ulvek\Kelvora holding `value` under `name`.
RegistryTree TreeWith(const std::string& name, const RegistryValue& value) {
    // Each level is created under the one before it, starting from the root that Find({}) returns.
    // The value is set on the deepest level.
    RegistryTree tree(RegistryHive::CurrentUser);
    RegistryNode* node = tree.Find({});
    for (const char* level : {"Software", "Ulvek", "Kelvora"}) {
        node = tree.CreateSubKey(*node, level).node;
    }
    EXPECT_EQ(tree.SetValue(*node, name, value), RegistryTreeError::None);
    return tree;
}

// Each row is formatted, parsed back and formatted again. The line must match exactly, the value
// read back must be equal, and the second text must match the first.
TEST(RegistryHiveText, WritesEachKindAsRegeditDoes) {
    struct Row {
        const char* name;
        std::string valueName;
        RegistryValue value;
        std::string line;
    };
    // An integer is written as eight lower-case hex digits: 9600 is 0x2580, so dword:00002580. A
    // text holding CR, LF, NUL or a byte beyond ASCII becomes hex(1): its UTF-16LE units plus a
    // NUL unit, so "a\r\nb" gives 61,00,0d,00,0a,00,62,00,00,00. Byte 0x80 goes through the code
    // page to U+20AC and is written ac,20. Type 0xb is written as hex(b).
    const Row rows[] = {
        {"integer", "Baud", RegistryValue::Dword(9600), "\"Baud\"=dword:00002580"},
        {"largest integer", "tt", RegistryValue::Dword(0xFFFFFFFFu), "\"tt\"=dword:ffffffff"},
        {"text", "Name", RegistryValue::Text("text"), "\"Name\"=\"text\""},
        {"quote and backslash escaped", "Path", RegistryValue::Text("a \"b\" C:\\x\\"),
         "\"Path\"=\"a \\\"b\\\" C:\\\\x\\\\\""},
        {"empty text", "Empty", RegistryValue::Text(""), "\"Empty\"=\"\""},
        {"default value", "", RegistryValue::Text("default"), "@=\"default\""},
        {"default integer", "", RegistryValue::Dword(1), "@=dword:00000001"},
        {"name with quote", "a\"b", RegistryValue::Dword(2), "\"a\\\"b\"=dword:00000002"},
        {"CR LF as hex(1)", "Lines", RegistryValue::Text("a\r\nb"),
         "\"Lines\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
        {"NUL as hex(1)", "Nul", RegistryValue::Text(std::string("\0", 1)),
         "\"Nul\"=hex(1):00,00,00,00"},
        {"euro sign through the code page", "Euro", RegistryValue::Text("\x80"),
         "\"Euro\"=hex(1):ac,20,00,00"},
        {"binary kept", "Bin", RegistryValue::Other(kRegBinary, "\x01\xff"), "\"Bin\"=hex:01,ff"},
        {"other type kept", "Multi", RegistryValue::Other(7, "a"), "\"Multi\"=hex(7):61"},
        {"two-digit type", "Qword", RegistryValue::Other(0xb, ""), "\"Qword\"=hex(b):"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string text = FormatHive(TreeWith(row.valueName, row.value));
        // Each ancestor key gets a section of its own even though it holds no value, each section
        // comes after a blank line, and the default value is written as @.
        EXPECT_EQ(text, std::string(kHeader) + "\n[HKEY_CURRENT_USER\\Software]\n" +
                            "\n[HKEY_CURRENT_USER\\Software\\Ulvek]\n" +
                            "\n[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n" + row.line + "\n");
        // The parser must read back exactly what the writer wrote.
        const RegistryTree back = MustParse(text);
        EXPECT_EQ(ValueAt(back, {"Software", "Ulvek", "Kelvora"}, row.valueName), row.value);
        EXPECT_EQ(FormatHive(back), text);
    }
}

TEST(RegistryHiveText, SectionsInOrderRootOnlyWithValues) {
    // The text is already in the form FormatHive writes, so it must come back unchanged. The
    // default value comes first, a key with neither values nor subkeys still gets a section, and
    // the root gets a section because it holds a value.
    const std::string text = std::string(kHeader) + "\n[HKEY_CLASSES_ROOT]\n"
                                                    "@=\"root\"\n"
                                                    "\n[HKEY_CLASSES_ROOT\\a]\n"
                                                    "@=\"first\"\n"
                                                    "\"B\"=dword:00000002\n"
                                                    "\"c\"=dword:00000003\n"
                                                    "\n[HKEY_CLASSES_ROOT\\a\\Empty]\n"
                                                    "\n[HKEY_CLASSES_ROOT\\B]\n";
    const RegistryTree tree = MustParse(text, RegistryHive::ClassesRoot);
    EXPECT_EQ(FormatHive(tree), text);
    // A tree with no keys and no values formats to the header alone, while a fresh CurrentUser
    // tree already holds the Software key.
    EXPECT_EQ(FormatHive(RegistryTree(RegistryHive::ClassesRoot)), kHeader);
    EXPECT_EQ(FormatHive(RegistryTree::Fresh(RegistryHive::CurrentUser)),
              std::string(kHeader) + "\n[HKEY_CURRENT_USER\\Software]\n");
}

// Every byte value survives a text value, alone and all together; the file stays ASCII.
TEST(RegistryHiveText, EveryByteSurvivesATextValue) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
    }
    // Besides all 256 bytes, once and twice, and 300 NULs, each byte is tried alone and after an
    // x, followed by a quote and a backslash, the two characters a quoted text must escape.
    std::vector<std::string> texts = {all, all + all, std::string(300, '\0')};
    for (int byte = 0; byte < 256; ++byte) {
        texts.push_back(std::string(1, static_cast<char>(byte)));
        texts.push_back("x" + std::string(1, static_cast<char>(byte)) + "\"\\");
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::string file = FormatHive(TreeWith("T", RegistryValue::Text(text)));
        // Whatever the value holds, the file may contain only LF and printable ASCII, so every
        // other byte must go out as hex.
        for (char c : file) {
            const auto byte = static_cast<unsigned char>(c);
            ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte <= 0x7E)) << int{byte};
        }
        const RegistryTree back = MustParse(file);
        EXPECT_EQ(ValueAt(back, {"Software", "Ulvek", "Kelvora"}, "T"), RegistryValue::Text(text));
    }
}

TEST(RegistryHiveText, LongHexDataIsContinuedOnShortLines) {
    // 100 LFs force hex(1): 101 UTF-16 units, which is 202 bytes, each written as two hex digits
    // and a comma, far more than one line of 80 characters holds.
    const std::string file = FormatHive(TreeWith("T", RegistryValue::Text(std::string(100, '\n'))));
    std::size_t start = 0;
    int continued = 0;
    while (start < file.size()) {
        const std::size_t end = file.find('\n', start);
        const std::string line = file.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        // A line that ends in a backslash goes on in the next line. More than three such lines
        // means the value ran over at least five lines.
        continued += !line.empty() && line.back() == '\\';
        start = end + 1;
    }
    EXPECT_GT(continued, 3);
}

TEST(RegistryHiveText, ReadsWhatHandsAndRegeditWrite) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> path;
        std::string valueName;
        RegistryValue value;
    };
    const std::string section = "[HKEY_CURRENT_USER\\K]\n";
    // DWORD:1F reads as 31. hex(4) bytes 80,25,00,00, taken little-endian, are 0x2580, which is
    // 9600. hex(1) 41,00,0a,00,00,00 is "A\n" with its NUL dropped. hex(1) whose unit, here
    // 0x4E00, lies outside the code page stays raw REG_SZ data, and so does an odd count of bytes.
    // A value name given twice matches without case, and the later value wins.
    const Row rows[] = {
        {"CR LF lines and a byte-order mark",
         "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n"
         "\"A\"=dword:00000010\r\n",
         {"K"},
         "A",
         RegistryValue::Dword(16)},
        {"REGEDIT4 header",
         "REGEDIT4\n" + section + "\"A\"=\"x\"\n",
         {"K"},
         "A",
         RegistryValue::Text("x")},
        {"comments, blanks, spaces around '='",
         kHeader + std::string("; note\n\n  ") + section + "  \"A\" = \"x\"  \n; end\n",
         {"K"},
         "A",
         RegistryValue::Text("x")},
        {"short and upper-case dword",
         kHeader + section + "\"A\"=DWORD:1F\n",
         {"K"},
         "A",
         RegistryValue::Dword(31)},
        {"hex(4) of four bytes is an integer",
         kHeader + section + "\"A\"=hex(4):80,25,00,00\n",
         {"K"},
         "A",
         RegistryValue::Dword(9600)},
        {"hex(1) is a text",
         kHeader + section + "\"A\"=hex(1):41,00,0a,00,00,00\n",
         {"K"},
         "A",
         RegistryValue::Text("A\n")},
        {"hex(1) without its NUL",
         kHeader + section + "\"A\"=hex(1):41,00\n",
         {"K"},
         "A",
         RegistryValue::Text("A")},
        {"hex(1) outside the code page stays raw",
         kHeader + section + "\"A\"=hex(1):00,4e,00,00\n",
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, std::string("\x00\x4e\x00\x00", 4))},
        {"hex(1) of odd length stays raw",
         kHeader + section + "\"A\"=hex(1):41\n",
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, "A")},
        {"hex data continued",
         kHeader + section + "\"A\"=hex:01,\\\n  02,\\\n  03\n",
         {"K"},
         "A",
         RegistryValue::Other(kRegBinary, "\x01\x02\x03")},
        {"a lone backslash stands for itself",
         kHeader + section + "\"A\"=\"C:\\Windows\"\n",
         {"K"},
         "A",
         RegistryValue::Text("C:\\Windows")},
        {"a value given twice: the later wins",
         kHeader + section + "\"A\"=\"1\"\n" + section + "\"a\"=\"2\"\n",
         {"K"},
         "A",
         RegistryValue::Text("2")},
        {"hive name and key names in any case",
         kHeader + std::string("[hkey_current_user\\SOFTWARE\\x]\n\"A\"=dword:1\n"),
         {"software", "X"},
         "a",
         RegistryValue::Dword(1)},
        {"parents come with a section",
         kHeader + std::string("[HKEY_CURRENT_USER\\a\\b\\c]\n"),
         {"a", "b"},
         "",
         RegistryValue{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTree tree = MustParse(row.text);
        // The row with no value name and an empty value only checks that the parent keys exist.
        if (row.valueName.empty() && row.value == RegistryValue{}) {
            EXPECT_NE(tree.Find(row.path), nullptr);
            continue;
        }
        EXPECT_EQ(ValueAt(tree, row.path, row.valueName), row.value);
    }
}

// A hive exported by the Windows registry editor is UTF-16LE with a byte-order mark and CR LF
// lines; UTF-8 with its mark is read as UTF-8. Characters of Windows-1252 become its bytes;
// a text holding any other character is kept whole as REG_SZ data (UTF-16LE and a NUL).
TEST(RegistryHiveText, ReadsUtf16AndUtf8Files) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> path;
        std::string valueName;
        RegistryValue value;
    };
    const std::u16string head = u"Windows Registry Editor Version 5.00\r\n\r\n";
    const std::u16string section = u"[HKEY_CURRENT_USER\\K]\r\n";
    const std::string utf8 = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n"
                             "[HKEY_CURRENT_USER\\K]\n";
    // The start of an export byte by byte: mark, header, CR LF, section, "A"=dword:4b00.
    std::string spelled = "\xFF\xFE";
    // Appending a zero byte after each ASCII character spells UTF-16LE by hand, without Utf16().
    for (const char c : std::string("Windows Registry Editor Version 5.00\r\n"
                                    "[HKEY_CURRENT_USER\\K]\r\n\"A\"=dword:4b00\r\n")) {
        spelled += c;
        spelled += '\0';
    }
    // ñ, U+00F1, becomes byte F1; the euro sign becomes 0x80; U+0081 becomes 0x81. U+4E2D has no
    // byte, so its text stays REG_SZ data 2D 4E 00 00, and U+1F600 stays the pair D83D DE00, bytes
    // 3D D8 00 DE. Once one character lacks a byte, every unit of the text is kept, so é and €
    // stay E9 00 and AC 20 rather than becoming E9 and 80.
    const Row rows[] = {
        {"an export spelled byte by byte", spelled, {"K"}, "A", RegistryValue::Dword(0x4b00)},
        {"UTF-16LE: an integer and an ASCII text",
         Utf16(head + section + u"\"Baud\"=dword:00004b00\r\n\"Port\"=\"/dev/ttyUSB0\"\r\n"),
         {"K"},
         "Port",
         RegistryValue::Text("/dev/ttyUSB0")},
        {"UTF-16LE: Latin-1 letters",
         Utf16(head + section + u"\"A\"=\"Se\u00f1al\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Text("Se\xF1"
                             "al")},
        {"UTF-16LE: the euro sign is 0x80",
         Utf16(head + section + u"\"A\"=\"5 \u20ac\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Text("5 \x80")},
        {"UTF-16LE: U+0081 is the code page's undefined 0x81",
         Utf16(head + section + u"\"A\"=\"\u0081\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Text("\x81")},
        {"UTF-16LE: a CJK character keeps the text as REG_SZ data",
         Utf16(head + section + u"\"A\"=\"\u4e2d\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, std::string("\x2D\x4E\0\0", 4))},
        {"UTF-16LE: a surrogate pair stays a pair",
         Utf16(head + section + u"\"A\"=\"\U0001F600\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, std::string("\x3D\xD8\x00\xDE\0\0", 6))},
        {"UTF-16LE: code page letters beside a CJK character keep their UTF-16 units",
         Utf16(head + section + u"\"A\"=\"\u00e9\u20ac\u4e2d\"\r\n"),
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, std::string("\xE9\0\xAC\x20\x2D\x4E\0\0", 8))},
        {"UTF-16LE: names in Windows-1252",
         Utf16(head + u"[HKEY_CURRENT_USER\\Se\u00f1al]\r\n\"\u00c1\"=dword:1\r\n"),
         {"Se\xF1"
          "al"},
         "\xC1",
         RegistryValue::Dword(1)},
        {"UTF-16BE",
         Utf16(head + section + u"\"A\"=\"\u00e9\"\r\n", true),
         {"K"},
         "A",
         RegistryValue::Text("\xE9")},
        {"UTF-8: a Latin-1 letter",
         utf8 + "\"A\"=\"\xC3\xA9\"\n",
         {"K"},
         "A",
         RegistryValue::Text("\xE9")},
        {"UTF-8: a CJK character",
         utf8 + "\"A\"=\"\xE4\xB8\xAD\"\n",
         {"K"},
         "A",
         RegistryValue::Other(kRegSz, std::string("\x2D\x4E\0\0", 4))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RegistryTree tree = MustParse(row.text);
        EXPECT_EQ(ValueAt(tree, row.path, row.valueName), row.value);
    }
}

// A hive read from UTF-16 is written in the system's own form (no mark, LF lines, texts
// beyond printable ASCII as hex(1)), and that text reads back as the same hive.
TEST(RegistryHiveText, Utf16HiveIsWrittenInTheUsualForm) {
    // The CJK text stays REG_SZ data, the Latin text with the euro sign becomes code-page bytes,
    // and the integer stays a dword.
    const RegistryTree tree =
        MustParse(Utf16(u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n"
                        u"\"Nombre\"=\"\u4e2d\"\r\n\"Modelo\"=\"Se\u00f1al \u20ac\"\r\n"
                        u"\"Baud\"=dword:00004b00\r\n"));
    const std::string written = FormatHive(tree);
    // The values come out sorted by name, not in the order they were read. The code-page text goes
    // out as hex(1) because ñ and the euro byte lie beyond printable ASCII, and the euro byte 0x80
    // turns back into ac,20.
    EXPECT_EQ(written, std::string(kHeader) +
                           "\n[HKEY_CURRENT_USER\\K]\n"
                           "\"Baud\"=dword:00004b00\n"
                           "\"Modelo\"=hex(1):53,00,65,00,f1,00,61,00,6c,00,20,00,ac,20,00,00\n"
                           "\"Nombre\"=hex(1):2d,4e,00,00\n");
    const RegistryTree again = MustParse(written);
    EXPECT_EQ(FormatHive(again), written);
    // Read back from hex(1), the text is code-page bytes again, with ñ as F1 and the euro sign as
    // 0x80.
    EXPECT_EQ(ValueAt(again, {"K"}, "Modelo"), RegistryValue::Text("Se\xF1"
                                                                   "al \x80"));
    EXPECT_EQ(ValueAt(again, {"K"}, "Nombre"),
              RegistryValue::Other(kRegSz, std::string("\x2D\x4E\0\0", 4)));
}

// Names keep the case they were first written with; later spellings find the same key.
TEST(RegistryHiveText, NamesCompareWithoutCaseAndKeepTheirFirstCase) {
    // Three spellings of the same path and two of the same value name. The second section both
    // reaches Ulvek and creates Kelvora under it.
    const RegistryTree tree =
        MustParse(std::string(kHeader) + "[HKEY_CURRENT_USER\\Software\\Ulvek]\n"
                                         "\"Baud\"=dword:1\n"
                                         "[HKEY_CURRENT_USER\\SOFTWARE\\ulvek\\Kelvora]\n"
                                         "[HKEY_CURRENT_USER\\software\\ULVEK]\n"
                                         "\"BAUD\"=dword:2\n");
    // The output keeps Software, Ulvek and Baud as first spelled, takes the later value 2, and
    // adds the blank line before each section that the input lacked.
    EXPECT_EQ(FormatHive(tree), std::string(kHeader) +
                                    "\n[HKEY_CURRENT_USER\\Software]\n"
                                    "\n[HKEY_CURRENT_USER\\Software\\Ulvek]\n"
                                    "\"Baud\"=dword:00000002\n"
                                    "\n[HKEY_CURRENT_USER\\Software\\Ulvek\\Kelvora]\n");
}

TEST(RegistryHiveText, RefusesWhatIsNotAHive) {
    struct Row {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::string section = "[HKEY_CURRENT_USER\\K]\n";
    const Row rows[] = {
        {"empty", "", "line 1: the header"},
        {"no header", "[HKEY_CURRENT_USER\\K]\n", "line 1: the header"},
        {"UTF-16 with only the start of the header", std::string("\xFF\xFEW\0i\0", 6),
         "line 1: the header"},
        {"UTF-16 of an odd number of bytes",
         Utf16(u"Windows Registry Editor Version 5.00\r\n") + "[",
         "line 2: the UTF-16 text ends in half a character"},
        {"UTF-16 high surrogate without its pair",
         Utf16(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n"
               u"\"A\"=\"\xD83D\"\r\n"),
         "line 3: a UTF-16 high surrogate"},
        {"UTF-16 high surrogate at the end",
         Utf16(u"Windows Registry Editor Version 5.00\r\n\xD83D"),
         "line 2: a UTF-16 high surrogate"},
        {"UTF-16 low surrogate alone", Utf16(u"Windows Registry Editor Version 5.00\r\n\xDE00"),
         "line 2: a UTF-16 low surrogate"},
        {"UTF-16BE low surrogate alone",
         Utf16(u"Windows Registry Editor Version 5.00\r\n\xDE00", true),
         "line 2: a UTF-16 low surrogate"},
        {"a key name beyond Windows-1252",
         Utf16(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\\u4e2d]\r\n"),
         "line 2: a key name holds a character that Windows-1252 lacks"},
        {"a value name beyond Windows-1252",
         Utf16(u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n"
               u"\"\U0001F600\"=dword:1\r\n"),
         "line 3: a value name holds a character that Windows-1252 lacks"},
        {"a Windows-1252 byte after a UTF-8 mark",
         "\xEF\xBB\xBF" + std::string(kHeader) + section + "\"A\"=\"\xE9\"\n",
         "line 3: a byte sequence that is not UTF-8"},
        {"an overlong UTF-8 form", "\xEF\xBB\xBF" + std::string(kHeader) + "\xC0\xAF\n",
         "line 2: a byte sequence that is not UTF-8"},
        {"a surrogate in UTF-8", "\xEF\xBB\xBF" + std::string(kHeader) + "\xED\xA0\x80\n",
         "line 2: a byte sequence that is not UTF-8"},
        {"UTF-8 cut short", "\xEF\xBB\xBF" + std::string(kHeader) + "\xE4\xB8",
         "line 2: a byte sequence that is not UTF-8"},
        {"value before a section", kHeader + std::string("\"A\"=\"x\"\n"),
         "line 2: a value comes before the first section"},
        {"another hive", kHeader + std::string("[HKEY_LOCAL_MACHINE\\K]\n"),
         "line 2: the section is not in HKEY_CURRENT_USER"},
        {"a hive name that only starts alike", kHeader + std::string("[HKEY_CURRENT_USERS]\n"),
         "line 2: the section is not in"},
        {"key deletion", kHeader + std::string("[-HKEY_CURRENT_USER\\K]\n"), "line 2: a deletion"},
        {"value deletion", kHeader + section + "\"A\"=-\n", "line 3: a deletion"},
        {"unclosed section", kHeader + std::string("[HKEY_CURRENT_USER\\K\n"), "line 2: a section"},
        {"empty key name", kHeader + std::string("[HKEY_CURRENT_USER\\a\\\\b]\n"),
         "line 2: a key name"},
        {"trailing backslash", kHeader + std::string("[HKEY_CURRENT_USER\\a\\]\n"),
         "line 2: a key name"},
        {"key name of 256 bytes",
         kHeader + std::string("[HKEY_CURRENT_USER\\") + std::string(256, 'k') + "]\n",
         "line 2: a key name"},
        {"control byte in a key name", kHeader + std::string("[HKEY_CURRENT_USER\\a\tb]\n"),
         "line 2: a key name"},
        {"unterminated text", kHeader + section + "\"A\"=\"abc\n", "line 3: a text in quotes"},
        {"escaped closing quote", kHeader + section + "\"A\"=\"abc\\\"\n",
         "line 3: a text in quotes"},
        {"junk after a text", kHeader + section + "\"A\"=\"abc\" x\n", "line 3: something follows"},
        {"no '='", kHeader + section + "\"A\" \"x\"\n", "line 3: a value name is not followed"},
        {"unknown type", kHeader + section + "\"A\"=qword:1\n", "line 3: the value is neither"},
        {"dword of 9 digits", kHeader + section + "\"A\"=dword:123456789\n", "line 3: dword:"},
        {"dword with junk", kHeader + section + "\"A\"=dword:12g\n", "line 3: dword:"},
        {"empty dword", kHeader + section + "\"A\"=dword:\n", "line 3: dword:"},
        {"bad hex byte", kHeader + section + "\"A\"=hex:0g\n", "line 3: hex data holds"},
        {"three-digit hex byte", kHeader + section + "\"A\"=hex:123\n", "line 3: hex data holds"},
        {"trailing comma", kHeader + section + "\"A\"=hex:01,\n", "line 3: hex data holds"},
        {"bad hex type", kHeader + section + "\"A\"=hex(x):01\n", "line 3: hex( is not"},
        {"hex without ':'", kHeader + section + "\"A\"=hex 01\n", "line 3: hex data does not"},
        {"continued past the end", kHeader + section + "\"A\"=hex:01,\\\n",
         "line 3: hex data goes"},
        {"neither section nor value", kHeader + section + "A=1\n", "line 3: the line is neither"},
        {"control byte in a value name", kHeader + section + "\"a\x01\"=dword:1\n",
         "line 3: a value name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HiveParseResult parsed = ParseHive(row.text, RegistryHive::CurrentUser);
        EXPECT_FALSE(parsed.tree.has_value());
        // rfind from position 0 returns zero only when the error starts with the expected text.
        // Only the line number and the start of the message are pinned, so the rest of the wording
        // may change.
        EXPECT_EQ(parsed.error.rfind(row.error, 0), 0u) << parsed.error;
    }
}

TEST(RegistryHiveText, LimitsBoundTheTree) {
    // Depth: 512 levels are kept, one more is refused.
    std::string path = "HKEY_CURRENT_USER";
    // kMaxKeyDepth levels under the hive name are accepted, and one more level is refused with a
    // message that mentions levels.
    for (std::size_t level = 0; level < kMaxKeyDepth; ++level) {
        path += "\\k";
    }
    EXPECT_TRUE(ParseHive(std::string(kHeader) + "[" + path + "]\n", RegistryHive::CurrentUser)
                    .tree.has_value());
    EXPECT_NE(ParseHive(std::string(kHeader) + "[" + path + "\\k]\n", RegistryHive::CurrentUser)
                  .error.find("levels"),
              std::string::npos);

    // Entries: the key K and kMaxHiveEntries - 1 values fill the hive; one more value does not
    // fit.
    std::string text = std::string(kHeader) + "[HKEY_CURRENT_USER\\K]\n";
    // The key K counts as one entry and each value as another, so K plus kMaxHiveEntries - 1
    // values reaches the limit exactly.
    for (std::size_t i = 0; i + 1 < kMaxHiveEntries; ++i) {
        text += "\"" + std::to_string(i) + "\"=\"\"\n";
    }
    HiveParseResult full = ParseHive(text, RegistryHive::CurrentUser);
    ASSERT_TRUE(full.tree.has_value()) << full.error;
    EXPECT_EQ(full.tree->EntryCount(), kMaxHiveEntries);
    RegistryNode* key = full.tree->Find({"K"});
    // A new value no longer fits, but replacing the existing value "0" adds no entry, so it
    // succeeds.
    EXPECT_EQ(full.tree->SetValue(*key, "one more", RegistryValue::Dword(0)),
              RegistryTreeError::TooLarge);
    EXPECT_EQ(full.tree->SetValue(*key, "0", RegistryValue::Dword(0)), RegistryTreeError::None);
    // The parser applies the same limit: one more value line is refused as too many. A text longer
    // than kMaxHiveTextSize is refused by its length alone, and the header puts this one just past
    // the limit.
    EXPECT_NE(ParseHive(text + "\"more\"=\"\"\n", RegistryHive::CurrentUser).error.find("too many"),
              std::string::npos);

    // Size: a text past 4 MiB is refused before it is read.
    EXPECT_NE(ParseHive(std::string(kHeader) + std::string(kMaxHiveTextSize, ';'),
                        RegistryHive::CurrentUser)
                  .error.find("larger than"),
              std::string::npos);
}

TEST(RegistryHiveTree, DeletesValuesAndWholeKeyTrees) {
    RegistryTree tree =
        MustParse(std::string(kHeader) + "[HKEY_CURRENT_USER\\a]\n\"v\"=dword:1\n"
                                         "[HKEY_CURRENT_USER\\a\\b\\c]\n\"w\"=\"x\"\n"
                                         "[HKEY_CURRENT_USER\\d]\n");
    EXPECT_EQ(tree.EntryCount(), 6u); // a, v, b, c, w, d
    RegistryNode* root = tree.Find({});
    // Value names match without case, so V deletes v, and a second deletion finds nothing.
    EXPECT_EQ(tree.DeleteValue(*tree.Find({"a"}), "V"), RegistryTreeError::None);
    EXPECT_EQ(tree.DeleteValue(*tree.Find({"a"}), "v"), RegistryTreeError::NotFound);
    // Deleting A removes a with everything beneath it (b, c and w), leaving only d: from five
    // entries down to one.
    EXPECT_EQ(tree.DeleteSubKey(*root, "A"), RegistryTreeError::None);
    EXPECT_EQ(tree.DeleteSubKey(*root, "a"), RegistryTreeError::NotFound);
    // A backslash makes the name invalid, because DeleteSubKey takes a single name, not a path.
    EXPECT_EQ(tree.DeleteSubKey(*root, "a\\b"), RegistryTreeError::InvalidName);
    EXPECT_EQ(tree.EntryCount(), 1u);
    EXPECT_EQ(FormatHive(tree), std::string(kHeader) + "\n[HKEY_CURRENT_USER\\d]\n");
}

// Random texts built from pieces of the format and random bytes: the reader either refuses
// them or gives a tree whose text reads back to itself. (ASan and UBSan watch the rest.)
TEST(RegistryHiveText, AnyBytesGiveATreeOrAnError) {
    // The pieces cover every construct the reader knows, plus a byte-order mark, a NUL, a high
    // byte and the old header, so random joins often come close to a valid text.
    const std::vector<std::string> pieces = {kHeader,
                                             "[HKEY_CURRENT_USER",
                                             "\\",
                                             "]",
                                             "[-",
                                             "\"",
                                             "\\\"",
                                             "\\\\",
                                             "=",
                                             "@",
                                             "dword:",
                                             "hex:",
                                             "hex(1):",
                                             "hex(4):",
                                             ",",
                                             "\\\n",
                                             "\n",
                                             "\r\n",
                                             ";",
                                             " ",
                                             "\t",
                                             "00",
                                             "ff",
                                             "4e",
                                             "k",
                                             "K",
                                             "\x80",
                                             std::string(1, '\0'),
                                             "\xEF\xBB\xBF",
                                             "REGEDIT4"};
    // A fixed seed makes the 3000 texts the same on every run, so a failure can be reproduced.
    std::mt19937 random(20261212);
    for (int round = 0; round < 3000; ++round) {
        std::string text = round % 2 == 0 ? std::string(kHeader) : std::string();
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            // About one piece in five is a single random byte instead of a piece of the format.
            if (random() % 5 == 0) {
                text.push_back(static_cast<char>(random() % 256));
            } else {
                text += pieces[random() % pieces.size()];
            }
        }
        const HiveParseResult parsed = ParseHive(text, RegistryHive::CurrentUser);
        if (!parsed.tree) {
            // A refusal must always come with a message.
            EXPECT_FALSE(parsed.error.empty());
            continue;
        }
        const std::string formatted = FormatHive(*parsed.tree);
        const HiveParseResult again = ParseHive(formatted, RegistryHive::CurrentUser);
        // Whatever the reader accepts, the writer must turn into a text the reader accepts again,
        // and that text must format to itself.
        ASSERT_TRUE(again.tree.has_value()) << again.error << "\n" << formatted;
        EXPECT_EQ(FormatHive(*again.tree), formatted);
    }
}

} // namespace
} // namespace kelvora
