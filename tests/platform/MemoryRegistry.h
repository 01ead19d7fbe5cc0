// A registry held in memory, behind the same API as the file store: a second backend, as
// the Windows registry will be, for tests of what is built on the registry. Its hives start
// as new ones (RegistryTree::Fresh). With writesFail set, every change fails with a store
// failure "the registry is read-only" and changes nothing. One thread at a time.
#pragma once

#include "platform/Registry.h"

#include <memory>

namespace kelvora::testing {

// Serves every RegistryBackend call from two trees held in memory, looking up the key's path in
// the tree of its hive on each call. The writing calls test writesFail before anything else, so a
// read-only registry refuses even a write under a missing key with the read-only message.
class MemoryRegistry final : public RegistryBackend {
public:
    // Tests may flip this between calls. Only CreateSubKey, WriteValue, DeleteValue and
    // DeleteSubKey look at it, so reads keep working.
    bool writesFail = false;

    // A store over a new memory registry; `registry` receives it, for the test to look at.
    static RegistryStore Store(std::shared_ptr<MemoryRegistry>& registry) {
        // The shared pointer lets the test hold the very registry that the returned store writes
        // to.
        registry = std::make_shared<MemoryRegistry>();
        return RegistryStore(registry, {});
    }

    // Any hive other than CurrentUser is served from the ClassesRoot tree.
    RegistryTree& Tree(RegistryHive hive) const {
        return hive == RegistryHive::CurrentUser ? user_ : classes_;
    }

    bool Exists(const RegistryKey& key) const override { return Node(key) != nullptr; }

    std::optional<std::string> FindSubKey(const RegistryKey& key,
                                          std::string_view name) const override {
        const RegistryNode* node = Node(key);
        const RegistryNode* sub = node == nullptr ? nullptr : node->FindSubKey(name);
        if (sub == nullptr) {
            return std::nullopt;
        }
        // The name is returned as the tree stores it, not as `name` spells it.
        return sub->name;
    }

    Result<std::string> CreateSubKey(const RegistryKey& key, std::string_view name) const override {
        RegistryNode* node = Node(key);
        if (writesFail || node == nullptr) {
            return Refused(key);
        }
        const RegistryTree::SubKeyResult sub = Tree(key.Hive()).CreateSubKey(*node, name);
        // A null node means the tree refused to grow, and it is reported as a full store.
        if (sub.node == nullptr) {
            return Status::Failure(ErrorCode::StoreFailure, "the memory registry is full");
        }
        return sub.node->name;
    }

    std::optional<RegistryValue> ReadValue(const RegistryKey& key,
                                           std::string_view name) const override {
        const RegistryNode* node = Node(key);
        const RegistryNode::NamedValue* named = node == nullptr ? nullptr : node->FindValue(name);
        if (named == nullptr) {
            return std::nullopt;
        }
        return named->value;
    }

    std::vector<std::string> SubKeyNames(const RegistryKey& key) const override {
        std::vector<std::string> names;
        if (const RegistryNode* node = Node(key)) {
            // Names come in the iteration order of the node's subkey map, each in its stored
            // spelling. A missing key gives an empty list, not an error.
            for (const auto& [folded, sub] : node->subkeys) {
                names.push_back(sub->name);
            }
        }
        return names;
    }

    std::vector<std::pair<std::string, RegistryValue>>
    Values(const RegistryKey& key) const override {
        std::vector<std::pair<std::string, RegistryValue>> values;
        if (const RegistryNode* node = Node(key)) {
            for (const auto& [folded, named] : node->values) {
                values.emplace_back(named.name, named.value);
            }
        }
        return values;
    }

    Status WriteValue(const RegistryKey& key, std::string_view name,
                      const RegistryValue& value) const override {
        RegistryNode* node = Node(key);
        if (writesFail || node == nullptr) {
            return Refused(key);
        }
        // Tree errors are turned into store failures by FromTree, so the caller sees the same
        // error codes as from the file store.
        return FromTree(Tree(key.Hive()).SetValue(*node, name, value));
    }

    Status DeleteValue(const RegistryKey& key, std::string_view name) const override {
        RegistryNode* node = Node(key);
        if (writesFail || node == nullptr) {
            return Refused(key);
        }
        return FromTree(Tree(key.Hive()).DeleteValue(*node, name));
    }

    Status DeleteSubKey(const RegistryKey& key, std::string_view name) const override {
        RegistryNode* node = Node(key);
        if (writesFail || node == nullptr) {
            return Refused(key);
        }
        return FromTree(Tree(key.Hive()).DeleteSubKey(*node, name));
    }

private:
    // Null when any level of the key's path is missing. The path is looked up anew on every call,
    // so a key deleted a moment ago is missing at once.
    RegistryNode* Node(const RegistryKey& key) const { return Tree(key.Hive()).Find(key.Names()); }

    // Called only after a write was refused. writesFail is tested first, so when the registry is
    // read-only and the key is missing, the read-only message wins.
    Status Refused(const RegistryKey& key) const {
        if (writesFail) {
            return Status::Failure(ErrorCode::StoreFailure, "the registry is read-only");
        }
        return Status::Failure(ErrorCode::NotFound, "the key " + key.Path() + " does not exist");
    }

    static Status FromTree(RegistryTreeError error) {
        switch (error) {
        case RegistryTreeError::None:
            return {};
        case RegistryTreeError::NotFound:
            return Status::Failure(ErrorCode::NotFound, "not there");
        case RegistryTreeError::InvalidName:
            return Status::Failure(ErrorCode::InvalidName, "not a name");
        case RegistryTreeError::TooLarge:
            // TooLarge leaves the switch and shares the full-store failure with any value the
            // switch does not name.
            break;
        }
        return Status::Failure(ErrorCode::StoreFailure, "the memory registry is full");
    }

    // Mutable because every backend method is const, yet the writing ones change these trees.
    mutable RegistryTree user_ = RegistryTree::Fresh(RegistryHive::CurrentUser);
    mutable RegistryTree classes_ = RegistryTree::Fresh(RegistryHive::ClassesRoot);
};

} // namespace kelvora::testing
