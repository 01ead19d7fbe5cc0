// Fuzz target: the .reg hive text (RegistryHive.h), read as each of the two hives.
//
// The input is the whole text. When it parses, writing the hive (FormatHive) and reading
// that text again must give an equal hive (the same keys, names as written, values and
// depths, entry count), and writing that hive again must give the identical text: a
// settings file must not change when the system rewrites it. Any difference aborts.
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

void RoundTrip(std::string_view text, RegistryHive hive) {
    const HiveParseResult first = ParseHive(text, hive);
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
