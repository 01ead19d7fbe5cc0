// Fuzz target: the .reg hive text (RegistryHive.h), read as each of the two hives.
//
// The input is the whole text. When it parses, writing the hive (FormatHive) and reading
// that text again must give an equal hive (the same keys, names as written, values and
// depths, entry count), and writing that hive again must give the identical text: a
// settings file must not change when the system rewrites it. A text without a byte-order
// mark (one Windows-1252 character per byte) must also read the same when it comes as the
// same characters in UTF-16LE or UTF-8 with their marks, as other editors save it: an equal
// hive, or the same error. Any difference aborts. (The written text is compared with
// itself, never with the input: a UTF-16 hive is written in the usual 8-bit form.)
// Seeds beside the ones the fuzz build describes: utf16le-export, as the Windows registry
// editor saves a hive (mark FF FE, CR LF, a text with n tilde, a CJK text, a dword), and
// utf8-bom-export, the same in UTF-8.
#include "platform/CodePage.h"
#include "platform/RegistryHive.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace kelvora;

[[noreturn]] void Fault(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

bool SameNode(const RegistryNode& a, const RegistryNode& b) {
    if (a.name != b.name || a.depth != b.depth || a.values.size() != b.values.size() ||
        a.subkeys.size() != b.subkeys.size()) {
        return false;
    }
    for (auto x = a.values.begin(), y = b.values.begin(); x != a.values.end(); ++x, ++y) {
        if (x->first != y->first || x->second.name != y->second.name ||
            !(x->second.value == y->second.value)) {
            return false;
        }
    }
    for (auto x = a.subkeys.begin(), y = b.subkeys.begin(); x != a.subkeys.end(); ++x, ++y) {
        if (x->first != y->first || !SameNode(*x->second, *y->second)) {
            return false;
        }
    }
    return true;
}

// The 8-bit text's characters in another encoding with its mark parse as the text does.
void SameInOtherEncodings(std::string_view text, RegistryHive hive, const HiveParseResult& first) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.substr(0, 2) == "\xFF\xFE" ||
        text.substr(0, 2) == "\xFE\xFF") {
        return; // not an 8-bit text
    }
    std::string utf16 = "\xFF\xFE";
    for (const char16_t unit : Windows1252ToUtf16(text)) {
        utf16.push_back(static_cast<char>(unit & 0xFF));
        utf16.push_back(static_cast<char>(unit >> 8));
    }
    const std::string utf8 = "\xEF\xBB\xBF" + Windows1252ToUtf8(text);
    for (const std::string& other : {utf16, utf8}) {
        if (other.size() > kMaxHiveTextSize) {
            continue; // the limit counts stored bytes
        }
        const HiveParseResult again = ParseHive(other, hive);
        if (first.tree.has_value() != again.tree.has_value() || first.error != again.error) {
            Fault("another encoding parses differently:", again.error);
        }
        if (first.tree && (again.tree->EntryCount() != first.tree->EntryCount() ||
                           !SameNode(again.tree->Root(), first.tree->Root()))) {
            Fault("another encoding reads a different hive:", FormatHive(*again.tree));
        }
    }
}

void RoundTrip(std::string_view text, RegistryHive hive) {
    const HiveParseResult first = ParseHive(text, hive);
    SameInOtherEncodings(text, hive, first);
    if (!first.tree) {
        if (first.error.empty()) {
            Fault("a text that does not parse without a reason");
        }
        return;
    }
    const std::string written = FormatHive(*first.tree);
    if (written.size() > kMaxHiveTextSize) {
        return; // the caller refuses to keep it (FormatHive's contract)
    }
    const HiveParseResult second = ParseHive(written, hive);
    if (!second.tree) {
        Fault("the written hive does not parse:", second.error);
    }
    if (second.tree->EntryCount() != first.tree->EntryCount() ||
        !SameNode(second.tree->Root(), first.tree->Root())) {
        Fault("the written hive reads back different:", written);
    }
    if (FormatHive(*second.tree) != written) {
        Fault("the hive is written differently the second time:", written);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    RoundTrip(text, RegistryHive::CurrentUser);
    RoundTrip(text, RegistryHive::ClassesRoot);
    return 0;
}
