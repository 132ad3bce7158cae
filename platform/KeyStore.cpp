/*
 * Keeps trees of named keys and values in JSON files and gives callers handles that look keys up
 * by path. A handle holds a shared HiveFile and a list of names, not a pointer into the tree, so
 * each call walks the tree again from the root. Reads go through HiveFile::Read, which parses the
 * file only when its identity differs from the cached one and hands out an immutable snapshot.
 * Changes go through HiveFile::Update, which takes the file lock, edits a copy of the current tree
 * and replaces the file only when the edit reports a change.
 */
#include "platform/KeyStore.h"

#include "platform/AsciiText.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessLifetime.h"
#include "platform/Exceptions.h"
#include "platform/SystemFolders.h"
#include "platform/XdgPaths.h"
#include "platform/detail/RegularFile.h"
#include "platform/UniqueFd.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaly::platform {

// ExpandString text comes back as stored, with nothing expanded.
const std::string* RegistryValue::AsString() const {
    if (Kind != RegistryValueKind::String && Kind != RegistryValueKind::ExpandString) return nullptr;
    return std::get_if<std::string>(&Value);
}

// Goes by the type the variant holds, not by Kind, and converts nothing: a QWord of 5 gives none
// here, although it would fit.
std::optional<std::uint32_t> RegistryValue::AsDWord() const {
    if (auto* number = std::get_if<std::uint32_t>(&Value)) return *number;
    return std::nullopt;
}

std::optional<std::uint64_t> RegistryValue::AsQWord() const {
    if (auto* number = std::get_if<std::uint64_t>(&Value)) return *number;
    return std::nullopt;
}

namespace detail {

namespace {

using Json = nlohmann::ordered_json;

// Far deeper than any key the product writes; a hive file deeper than that is damaged.
constexpr int MaximumDepth = 64;
// 64 MiB (67,108,864 bytes), checked against the size from stat and again while reading.
constexpr std::size_t MaximumHiveBytes = 64u << 20;

// One key in memory. Values and Keys are vectors, so entries keep their order, which ordered_json
// also keeps in the file. Lookups are linear and ignore ASCII case; the pointers they return go
// stale once the vector they point into grows or loses an entry.
struct Node {
    std::string Name;
    std::vector<std::pair<std::string, RegistryValue>> Values;
    std::vector<Node> Keys;

    Node* Child(std::string_view name) {
        for (Node& key : Keys) {
            if (ascii::EqualsIgnoreCase(key.Name, name)) return &key;
        }
        return nullptr;
    }
    const Node* Child(std::string_view name) const { return const_cast<Node*>(this)->Child(name); }
    RegistryValue* Value(std::string_view name) {
        for (auto& [valueName, value] : Values) {
            if (ascii::EqualsIgnoreCase(valueName, name)) return &value;
        }
        return nullptr;
    }
};

// An empty path gives the root itself; null as soon as one name on the way is missing.
const Node* Find(const Node& root, const std::vector<std::string>& path) {
    const Node* node = &root;
    for (const std::string& name : path) {
        node = node->Child(name);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// Walks like Find but appends each missing key: for A\B\C with only A present it adds B, then C.
// It sets changed to true and never back to false, so the caller must start it at false.
Node& Ensure(Node& root, const std::vector<std::string>& path, bool& changed) {
    Node* node = &root;
    for (const std::string& name : path) {
        Node* child = node->Child(name);
        if (child == nullptr) {
            node->Keys.push_back(Node{name, {}, {}});
            // Taken after push_back, since growing Keys may move the siblings.
            child = &node->Keys.back();
            changed = true;
        }
        node = child;
    }
    return *node;
}

constexpr std::pair<RegistryValueKind, std::string_view> KindNames[] = {
    {RegistryValueKind::String, "String"},           {RegistryValueKind::ExpandString, "ExpandString"},
    {RegistryValueKind::Binary, "Binary"},           {RegistryValueKind::DWord, "DWord"},
    {RegistryValueKind::MultiString, "MultiString"}, {RegistryValueKind::QWord, "QWord"}};

std::string_view KindName(RegistryValueKind kind) {
    for (auto [k, name] : KindNames) {
        if (k == kind) return name;
    }
    return "String";
}

// The stored type decides the form of "data", while "kind" comes from Kind. Bytes become two
// lowercase hex digits each, high half first: 0x0A 0xFF is written as "0aff". Numbers, text and
// lists of text go in as plain JSON.
Json ValueToJson(const RegistryValue& value) {
    Json data;
    if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value.Value)) {
        static constexpr char digits[] = "0123456789abcdef";
        std::string hex;
        for (std::uint8_t b : *bytes) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        data = hex;
    } else {
        std::visit([&](const auto& v) { data = v; }, value.Value);
    }
    return Json{{"kind", KindName(value.Kind)}, {"data", std::move(data)}};
}

// The reverse of ValueToJson. A missing member, data of the wrong JSON type or text that is no hex
// number throws a library exception, which Parse turns into InvalidDataError.
RegistryValue ValueFromJson(const Json& json) {
    const std::string kind = json.at("kind").get<std::string>();
    const Json& data = json.at("data");
    if (kind == "String") return RegistryValue::String(data.get<std::string>());
    if (kind == "ExpandString") return RegistryValue::ExpandString(data.get<std::string>());
    if (kind == "DWord") return RegistryValue::DWord(data.get<std::uint32_t>());
    if (kind == "QWord") return RegistryValue::QWord(data.get<std::uint64_t>());
    if (kind == "MultiString") return RegistryValue::MultiString(data.get<std::vector<std::string>>());
    if (kind == "Binary") {
        std::string hex = data.get<std::string>();
        if (hex.size() % 2 != 0) throw InvalidDataError("Odd number of hexadecimal digits");
        std::vector<std::uint8_t> bytes;
        // The even length checked above guarantees two digits for each step: "0aff" gives 0x0A,
        // then 0xFF.
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        return RegistryValue::Binary(std::move(bytes));
    }
    throw InvalidDataError("Unknown value kind '" + kind + "'");
}

Json NodeToJson(const Node& node) {
    Json values = Json::object();
    for (const auto& [name, value] : node.Values) values[name] = ValueToJson(value);
    Json keys = Json::object();
    for (const Node& key : node.Keys) keys[key.Name] = NodeToJson(key);
    return Json{{"values", std::move(values)}, {"keys", std::move(keys)}};
}

// The root has depth 0, so 64 levels of keys below it are accepted and the 65th is refused.
Node NodeFromJson(const std::string& name, const Json& json, int depth) {
    if (depth > MaximumDepth) throw InvalidDataError("Keys nested too deeply");
    Node node{name, {}, {}};
    if (auto values = json.find("values"); values != json.end()) {
        for (const auto& [valueName, value] : values->items()) {
            // Of names that differ only in letter case the first wins and later ones are skipped,
            // so lookups that ignore case have one answer. Keys below follow the same rule.
            if (node.Value(valueName) == nullptr) node.Values.emplace_back(valueName, ValueFromJson(value));
        }
    }
    if (auto keys = json.find("keys"); keys != json.end()) {
        for (const auto& [keyName, key] : keys->items()) {
            // SplitPath never yields an empty name or one with a backslash, so no path could reach
            // such a key.
            if (keyName.empty() || keyName.find('\\') != std::string::npos) throw InvalidDataError("Bad key name");
            if (node.Child(keyName) == nullptr) node.Keys.push_back(NodeFromJson(keyName, key, depth + 1));
        }
    }
    return node;
}

Node Parse(const std::string& text) {
    try {
        // The parser's callback sees the nesting depth before anything deep is built.
        Json json = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            // Each key level takes two JSON levels, the key's object and its "keys" object, so 64
            // levels need 128; the 8 more leave room for the outer objects, a value and its data.
            // NodeFromJson then applies the exact limit.
            if (depth > 2 * MaximumDepth + 8) throw InvalidDataError("Keys nested too deeply");
            return true;
        });
        // A missing marker reads as 0 and is refused like any other number than 1.
        if (!json.is_object() || json.value("tessalyKeyStore", 0) != 1) throw InvalidDataError("Not a key store file");
        return NodeFromJson("", json.at("root"), 0);
    } catch (const InvalidDataError&) {
        // Passed on unchanged, so that its message does not get the "Damaged" prefix below.
        throw;
    } catch (const std::exception& e) {
        throw InvalidDataError(std::string("Damaged key store file: ") + e.what());
    }
}

// dump throws on text that is not valid UTF-8. Update calls this before it replaces the file, so
// such a value fails the change and leaves the hive as it was.
std::string Serialize(const Node& root) {
    Json json{{"tessalyKeyStore", 1}, {"root", NodeToJson(root)}};
    return json.dump(1, '\t') + "\n";
}

// Tells one version of the hive file from another without reading it. Modified is in nanoseconds:
// 2 s and 5 ns give 2,000,000,005.
struct Identity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    std::int64_t Modified = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

}  // namespace

// One hive file with its cached parse. Threads may share an object: mutex_ guards the cache, and
// the lock file orders the writers.
class HiveFile {
public:
    explicit HiveFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& Path() const { return path_; }

    // A missing file, or a path through something that is not a folder, counts as an empty hive
    // and leaves the cache alone. The returned snapshot stays valid for its holder after a later
    // read replaces the cache.
    std::shared_ptr<const Node> Read() {
        struct stat info {};
        UniqueFd fd = detail::OpenRegularFile(path_, O_RDONLY, info);
        if (fd.Get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return std::make_shared<const Node>();
            ThrowLastErrno("Cannot open the key store '" + path_.string() + "'");
        }
        Identity identity{info.st_dev, info.st_ino, info.st_size,
                          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
        {
            // Held only for the comparison, not while reading and parsing. Two threads may
            // therefore parse the same version at once; each stores a matching set and the last
            // one stays.
            std::lock_guard lock(mutex_);
            if (cached_ && identity == cachedIdentity_) return cached_;
        }
        if (!S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > MaximumHiveBytes) {
            throw InvalidDataError("The key store '" + path_.string() + "' is not a hive file");
        }
        std::string text;
        char buffer[65536];
        for (;;) {
            ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) ThrowLastErrno("Cannot read the key store '" + path_.string() + "'");
            if (count == 0) break;
            text.append(buffer, static_cast<std::size_t>(count));
            // Checked again here because the file may have grown since its size was taken.
            if (text.size() > MaximumHiveBytes)
                throw InvalidDataError("The key store '" + path_.string() + "' is too large");
        }
        auto root = std::make_shared<const Node>(Parse(text));
        // Reached only after Parse succeeded, so a damaged file never enters the cache. The tree,
        // its identity and its descriptor must change together under the lock.
        std::lock_guard lock(mutex_);
        cached_ = root;
        cachedIdentity_ = identity;
        // Holding the parsed file open keeps its inode number from going to a later version of
        // the hive, so an equal identity always means the same file.
        cachedFd_.Reset(fd.Release());
        return root;
    }

    // Runs a change on a fresh copy of the hive under the hive's lock; writes it when the change
    // reports one. Returns what the change returned.
    bool Update(const std::function<bool(Node&)>& change) {
        // The change must not call Update on the same hive: the inner call would open the lock
        // file anew and wait forever for the outer lock.
        CreateFolders(path_.parent_path());
        std::filesystem::path lockPath = path_;
        // A file of its own, such as user.json.lock, because the hive is replaced by a rename: a
        // lock on the hive itself would stay with the old file while the next writer locked the
        // new one.
        lockPath += ".lock";
        struct stat lockInfo {};
        UniqueFd lock = detail::OpenRegularFile(lockPath, O_RDWR | O_CREAT, lockInfo);
        if (lock.Get() < 0) ThrowLastErrno("Cannot write the key store '" + path_.string() + "'");
        // The lock belongs to this opening of the file, so it also keeps out other threads of this
        // process. Closing the descriptor releases it, on return as on an exception.
        while (::flock(lock.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) ThrowLastErrno("Cannot lock the key store '" + path_.string() + "'");
        }
        // Must come after the lock, or a change written by another process in between would be
        // lost. The copy is needed because readers share the snapshot; if Read throws, nothing is
        // written.
        Node copy = *Read();
        // Edits made by a change that returns false vanish with the copy.
        if (!change(copy)) return false;
        struct stat existing {};
        // Asked before the replacement, after which the file exists in any case. A hive that was
        // already there gets no chmod here.
        bool created = ::stat(path_.c_str(), &existing) != 0;
        ReplaceFileAtomically(path_, Serialize(copy), TempPathFor(path_));
        // Every user reads the machine hive, whatever umask the elevated writer ran with.
        if (created) ::chmod(path_.c_str(), 0644);
        return true;
    }

private:
    // Creates the missing folders readable by everyone (the umask may be stricter).
    void CreateFolders(const std::filesystem::path& folder) {
        struct stat info {};
        if (folder.empty() || ::stat(folder.c_str(), &info) == 0) return;
        // Parents first: for /a/b/c with only /a present, b is made and then c. The empty path
        // ends the recursion at a folder that is its own parent.
        CreateFolders(folder.parent_path() == folder ? std::filesystem::path() : folder.parent_path());
        if (::mkdir(folder.c_str(), 0755) != 0) {
            // Another process made the folder between the stat and the mkdir.
            if (errno == EEXIST) return;
            ThrowLastErrno("Cannot create the folder of the key store '" + path_.string() + "'");
        }
        ::chmod(folder.c_str(), 0755);
    }

    std::filesystem::path path_;
    // Guards the three cache members below; path_ never changes after construction.
    std::mutex mutex_;
    std::shared_ptr<const Node> cached_;
    Identity cachedIdentity_;
    UniqueFd cachedFd_;
};

}  // namespace detail

namespace {

// Guards the hive overrides and the table of hive files. It is not recursive, so HivePath must let
// go of it before HiveFor takes it.
std::mutex registryMutex;

// Returns a reference to shared state, so the caller must hold registryMutex while using it.
std::optional<std::filesystem::path>& HiveOverride(RegistryHive hive) {
    static ProcessLifetime<std::optional<std::filesystem::path>> machine;
    static ProcessLifetime<std::optional<std::filesystem::path>> user;
    return hive == RegistryHive::LocalMachine ? *machine : *user;
}

// One object per hive file, so its cache serves every key of the process.
std::shared_ptr<detail::HiveFile> HiveFor(const std::filesystem::path& path) {
    static ProcessLifetime<std::map<std::string, std::shared_ptr<detail::HiveFile>>> files;
    std::lock_guard lock(registryMutex);
    // The key is the path as written, so two spellings of one file get separate objects and
    // caches. Entries are never removed.
    auto& file = (*files)[path.string()];
    if (!file) file = std::make_shared<detail::HiveFile>(path);
    return file;
}

std::vector<std::string> SplitPath(std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<std::string> Joined(const std::vector<std::string>& base, std::string_view path) {
    std::vector<std::string> names = base;
    for (auto& name : SplitPath(path)) names.push_back(std::move(name));
    return names;
}

}  // namespace

std::filesystem::path RegistryKey::HivePath(RegistryHive hive) {
    {
        std::lock_guard lock(registryMutex);
        if (auto& path = HiveOverride(hive)) return *path;
    }
    if (hive == RegistryHive::LocalMachine) return CommonAppDataDir() / "tessaly" / "keystore" / "machine.json";
    return ConfigHome() / "Tessaly" / "keystore" / "user.json";
}

// Affects later calls of HivePath and Root; keys already open keep the file they were opened on.
void RegistryKey::OverrideHivePath(RegistryHive hive, std::optional<std::filesystem::path> path) {
    std::lock_guard lock(registryMutex);
    HiveOverride(hive) = std::move(path);
}

// Does not touch the file: a hive that does not exist yet opens as well, and writable is checked
// only when a change is asked for.
RegistryKey RegistryKey::Root(RegistryHive hive, bool writable) {
    return RegistryKey(HiveFor(HivePath(hive)),
                       hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", {}, writable);
}

RegistryKey RegistryKey::OpenFile(const std::filesystem::path& hiveFile, bool writable) {
    return RegistryKey(HiveFor(hiveFile), hiveFile.string(), {}, writable);
}

std::string RegistryKey::Name() const {
    std::string name = rootName_;
    for (const auto& part : path_) name += "\\" + part;
    return name;
}

void RegistryKey::RequireWritable() const {
    if (!writable_) throw IoError("Cannot write to the registry key.", hresults::E_ACCESSDENIED);
}

// An empty path opens this same key again. Access comes from the argument, not from this handle,
// and Name() of the result shows the caller's spelling, not the stored one.
std::optional<RegistryKey> RegistryKey::OpenSubKey(std::string_view path, bool writable) const {
    auto names = Joined(path_, path);
    if (detail::Find(*file_->Read(), names) == nullptr) return std::nullopt;
    return RegistryKey(file_, rootName_, std::move(names), writable);
}

RegistryKey RegistryKey::CreateSubKey(std::string_view path) const {
    RequireWritable();
    auto names = Joined(path_, path);
    // When the whole path exists already, changed stays false and the file is not rewritten.
    file_->Update([&](detail::Node& root) {
        bool changed = false;
        detail::Ensure(root, names, changed);
        return changed;
    });
    return RegistryKey(file_, rootName_, std::move(names), true);
}

bool RegistryKey::DeleteSubKeyTree(std::string_view path) const {
    RequireWritable();
    auto names = Joined(path_, path);
    // No names were added, as with "" or "\". Refusing here also keeps names.back() below from
    // running on an empty list at the root.
    if (names.size() == path_.size()) throw ArgumentError("Cannot delete a key through its own handle.", "path");
    std::string last = names.back();
    names.pop_back();
    return file_->Update([&](detail::Node& root) {
        // Find rather than Ensure, so that a delete never creates the parent. Casting const away
        // is sound because root is Update's own copy.
        auto* parent = const_cast<detail::Node*>(detail::Find(root, names));
        if (parent == nullptr) return false;
        for (auto key = parent->Keys.begin(); key != parent->Keys.end(); ++key) {
            if (ascii::EqualsIgnoreCase(key->Name, last)) {
                parent->Keys.erase(key);
                return true;
            }
        }
        return false;
    });
}

bool RegistryKey::Exists() const {
    return detail::Find(*file_->Read(), path_) != nullptr;
}

std::optional<RegistryValue> RegistryKey::GetValue(std::string_view name) const {
    // Keeps the snapshot alive while node and value point into it; the caller gets a copy.
    auto root = file_->Read();
    // The cast is there only because Node::Value has no const form; nothing is changed through it.
    auto* node = const_cast<detail::Node*>(detail::Find(*root, path_));
    if (node == nullptr) return std::nullopt;
    auto* value = node->Value(name);
    if (value == nullptr) return std::nullopt;
    return *value;
}

std::optional<std::string> RegistryKey::GetString(std::string_view name) const {
    auto value = GetValue(name);
    if (!value || value->Kind != RegistryValueKind::String) return std::nullopt;
    return *value->AsString();
}

void RegistryKey::SetValue(std::string_view name, const RegistryValue& value) const {
    RequireWritable();
    file_->Update([&](detail::Node& root) {
        bool changed = false;
        detail::Node& node = detail::Ensure(root, path_, changed);
        if (auto* existing = node.Value(name)) {
            // A value that was found means its key existed, so changed is still false and setting
            // an equal value writes nothing. Kind is compared too: turning String "a" into
            // ExpandString "a" does write.
            if (*existing == value) return changed;
            *existing = value;
        } else {
            node.Values.emplace_back(std::string(name), value);
        }
        return true;
    });
}

bool RegistryKey::DeleteValue(std::string_view name) const {
    RequireWritable();
    return file_->Update([&](detail::Node& root) {
        auto* node = const_cast<detail::Node*>(detail::Find(root, path_));
        if (node == nullptr) return false;
        for (auto value = node->Values.begin(); value != node->Values.end(); ++value) {
            if (ascii::EqualsIgnoreCase(value->first, name)) {
                node->Values.erase(value);
                // Must return at once, since erase made the iterator invalid.
                return true;
            }
        }
        return false;
    });
}

// Names come in stored order. A missing key gives an empty list, just like a key without subkeys;
// Exists() tells them apart.
std::vector<std::string> RegistryKey::GetSubKeyNames() const {
    auto root = file_->Read();
    std::vector<std::string> names;
    if (auto* node = detail::Find(*root, path_)) {
        for (const auto& key : node->Keys) names.push_back(key.Name);
    }
    return names;
}

std::vector<std::string> RegistryKey::GetValueNames() const {
    auto root = file_->Read();
    std::vector<std::string> names;
    if (auto* node = detail::Find(*root, path_)) {
        for (const auto& value : node->Values) names.push_back(value.first);
    }
    return names;
}

}  // namespace tessaly::platform
