#pragma once
// The registry's stand-in: a key store of ours, one file per hive. The machine hive lives under
// the common application-data folder and only root writes it; the user hive lives in the user's
// configuration folder. Keys form a tree of names separated by backslashes; key and value names
// compare ignoring ASCII letter case and keep the case they were created with; "" names a key's
// default value. Every change rewrites the whole hive file through a temporary file renamed over
// it, under an advisory lock that a dying process releases, so readers (who take no lock) always
// see a whole hive, the one before a change or the one after it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::platform {

// Value kinds with the registry's numbers.
enum class RegistryValueKind : int { String = 1, ExpandString = 2, Binary = 3, DWord = 4, MultiString = 7, QWord = 11 };

struct RegistryValue {
    using Data =
        std::variant<std::string, std::uint32_t, std::uint64_t, std::vector<std::string>, std::vector<std::uint8_t>>;

    RegistryValueKind Kind = RegistryValueKind::String;
    Data Value = std::string();

    static RegistryValue String(std::string text) { return {RegistryValueKind::String, std::move(text)}; }
    static RegistryValue ExpandString(std::string text) { return {RegistryValueKind::ExpandString, std::move(text)}; }
    static RegistryValue DWord(std::uint32_t number) { return {RegistryValueKind::DWord, number}; }
    static RegistryValue QWord(std::uint64_t number) { return {RegistryValueKind::QWord, number}; }
    static RegistryValue MultiString(std::vector<std::string> texts) {
        return {RegistryValueKind::MultiString, std::move(texts)};
    }
    static RegistryValue Binary(std::vector<std::uint8_t> bytes) {
        return {RegistryValueKind::Binary, std::move(bytes)};
    }

    // The text of a String or ExpandString value; null for other kinds.
    const std::string* AsString() const;
    std::optional<std::uint32_t> AsDWord() const;
    std::optional<std::uint64_t> AsQWord() const;

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

enum class RegistryHive { LocalMachine, CurrentUser };

namespace detail {
class HiveFile;
}

// An open key. Reads see the hive file as it is at the moment of each call; a handle opened
// read-only refuses changes with an access error (E_ACCESSDENIED), as does a hive file the
// process may not write. A hive file that cannot be read whole fails reads and writes with
// InvalidDataError and is never overwritten.
class RegistryKey {
public:
    // The root key of a hive.
    static RegistryKey Root(RegistryHive hive, bool writable = false);
    // The hive's file (the machine hive under CommonAppDataDir(), the user hive under
    // ConfigHome()/Tessaly), unless overridden.
    static std::filesystem::path HivePath(RegistryHive hive);
    // Tests point a hive at a file of their own (none: back to the default).
    static void OverrideHivePath(RegistryHive hive, std::optional<std::filesystem::path> path);
    // A key of a hive file of the caller's choice.
    static RegistryKey OpenFile(const std::filesystem::path& hiveFile, bool writable = false);

    // "HKEY_LOCAL_MACHINE\Software\..." style name of this key.
    std::string Name() const;
    bool IsWritable() const { return writable_; }

    // A key below this one; none when it does not exist.
    std::optional<RegistryKey> OpenSubKey(std::string_view path, bool writable = false) const;
    // Opens a key below this one for writing, creating it and any missing parent keys first.
    RegistryKey CreateSubKey(std::string_view path) const;
    // Deletes a key below this one with everything under it; false when it did not exist.
    bool DeleteSubKeyTree(std::string_view path) const;

    // Whether the key still exists.
    bool Exists() const;
    // A value by name ("" for the default value); none when the key or value is missing.
    std::optional<RegistryValue> GetValue(std::string_view name) const;
    // A String value's text; none when missing or of another kind.
    std::optional<std::string> GetString(std::string_view name) const;
    // Sets a value, creating the key when it was deleted meanwhile.
    void SetValue(std::string_view name, const RegistryValue& value) const;
    // Deletes a value; false when it did not exist.
    bool DeleteValue(std::string_view name) const;
    std::vector<std::string> GetSubKeyNames() const;
    std::vector<std::string> GetValueNames() const;

private:
    RegistryKey(std::shared_ptr<detail::HiveFile> file, std::string rootName, std::vector<std::string> path,
                bool writable)
        : file_(std::move(file)), rootName_(std::move(rootName)), path_(std::move(path)), writable_(writable) {}
    void RequireWritable() const;

    std::shared_ptr<detail::HiveFile> file_;
    std::string rootName_;
    std::vector<std::string> path_;
    bool writable_;
};

}  // namespace tessaly::platform
