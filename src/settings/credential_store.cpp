/*
 * Keeps credentials by key in a private JSON file, in memory, or in the system store with the file
 * behind it. The file store holds no cache: each call loads the whole map, and a change writes the
 * whole map back under one lock. The fallback store joins two stores and has no lock of its own.
 * credential_store hands out one shared instance for the process, built at first use unless
 * another was installed.
 */
#include "settings/credential_store.hpp"

#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"

namespace tolvan::settings {

namespace fs = std::filesystem;

namespace {

// Guards the pointer below, not the store it points to; the stores do their own locking.
std::mutex installed_mutex;
std::shared_ptr<CredentialStore> installed;

constexpr const char* unavailable_text = "no credential store is available";
constexpr const char* file_name = "credentials.json";

}  // namespace

FileCredentialStore::FileCredentialStore(fs::path path) : path_(std::move(path)) {}

// Without a fixed path the data folder is looked up on every call, and a failure there becomes the
// error of the read or write that needed it.
std::expected<fs::path, std::string> FileCredentialStore::path() const {
    if (path_) return *path_;
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error().display());
    return *dir / file_name;
}

// Takes no lock: read, write and remove call it with mutex_ held, and locking that mutex again
// here would deadlock.
std::expected<std::map<std::string, std::string>, std::string> FileCredentialStore::entries() const {
    auto file = path();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    // No file yet means no entries, which is a success.
    if (!fs::exists(*file, ec)) return std::map<std::string, std::string>{};
    auto text = read_file(*file);
    if (!text) return std::unexpected(std::string("credentials.json could not be opened"));
    // The parser's own message could quote the file; it is not passed on.
    const json parsed = json::parse(*text, nullptr, false);
    // With exceptions turned off, a failed parse gives a discarded value, which is not an object
    // either, so this one test covers broken JSON and a wrong top-level type.
    if (!parsed.is_object()) return std::unexpected(std::string("credentials.json could not be read"));
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : parsed.items()) {
        // One value that is not a string refuses the whole file: {"a": "x", "b": 1} yields an
        // error, not just "a".
        if (!value.is_string()) return std::unexpected(std::string("credentials.json could not be read"));
        out.emplace(key, value.get<std::string>());
    }
    return out;
}

// Makes the file hold exactly these entries, so callers pass the full map and not only the change.
// Like entries, it relies on the caller's lock.
std::expected<void, std::string> FileCredentialStore::replace(const std::map<std::string, std::string>& entries) {
    auto file = path();
    if (!file) return std::unexpected(file.error());
    std::error_code ec;
    if (entries.empty()) {
        // No key left: no file that could hold one.
        fs::remove(*file, ec);
        // Removing a file that is not there sets no error, so clearing an empty store succeeds.
        if (ec) return std::unexpected(ec.message());
        return {};
    }
    fs::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    json object = json::object();
    for (const auto& [key, value] : entries) object[key] = value;
    // With the default handler dump throws on invalid UTF-8; this one writes the replacement
    // character instead.
    const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
    if (auto written = write_file_atomic(*file, text, 0600); !written)
        return std::unexpected(written.error().display());
    return {};
}

std::expected<std::optional<std::string>, std::string> FileCredentialStore::read(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto all = entries();
    if (!all) return std::unexpected(all.error());
    const auto it = all->find(std::string(key));
    if (it == all->end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> FileCredentialStore::write(std::string_view key, std::string_view value) {
    // Held across loading and replacing, or two writes at once could each start from the same map
    // and the later would drop the other's key.
    std::lock_guard lock(mutex_);
    auto all = entries();
    // An unreadable file holds nothing that could still be used: it is replaced.
    std::map<std::string, std::string> next = all ? std::move(*all) : std::map<std::string, std::string>{};
    next.insert_or_assign(std::string(key), std::string(value));
    return replace(next);
}

std::expected<void, std::string> FileCredentialStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto all = entries();
    // An unreadable file holds no key that could be read back: it goes.
    if (!all) return replace({});
    // Nothing was stored under the key, so the file is left untouched.
    if (all->erase(std::string(key)) == 0) return {};
    return replace(*all);
}

KeyStorage FileCredentialStore::location() {
    auto file = path();
    // If the folder cannot be found, the bare file name still gives the interface something to
    // show.
    return {KeyStorage::Kind::File, file ? *file : fs::path(file_name)};
}

FallbackCredentialStore::FallbackCredentialStore(std::shared_ptr<CredentialStore> system,
                                                 std::shared_ptr<FileCredentialStore> file)
    : system_(std::move(system)), file_(std::move(file)) {}

std::expected<std::optional<std::string>, std::string> FallbackCredentialStore::read(std::string_view key) {
    // Two tests: the first asks whether the store answered, the second whether it had an entry. A
    // failure and an absent entry both lead to the file, and the system store's error text is
    // dropped.
    if (auto entry = system_->read(key); entry && *entry) return entry;
    return file_->read(key);
}

std::expected<void, std::string> FallbackCredentialStore::write(std::string_view key, std::string_view value) {
    // The order matters: the file copy goes only after the system store has accepted the value, so
    // a refused write leaves it in place to be overwritten below.
    if (system_->write(key, value)) {
        // The plain copy of a key kept while the system store was away goes.
        return file_->remove(key);
    }
    return file_->write(key, value);
}

std::expected<void, std::string> FallbackCredentialStore::remove(std::string_view key) {
    (void)system_->remove(key);
    // Both places are cleared because read falls through to the file: a copy left there would
    // bring the key back.
    return file_->remove(key);
}

KeyStorage FallbackCredentialStore::location() {
    // A probe: only whether the call succeeds counts. An absent entry is still an answer, so it
    // too points to the system store; the value is not used.
    if (system_->read("openai_api_key")) return system_->location();
    return file_->location();
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view key) {
    std::lock_guard lock(mutex_);
    // Being unavailable is an error, while a missing key is a success holding nullopt;
    // FallbackCredentialStore tells the two apart in location.
    if (!available_) return std::unexpected(std::string(unavailable_text));
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryCredentialStore::write(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(std::string(unavailable_text));
    entries_.insert_or_assign(std::string(key), std::string(value));
    return {};
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (!available_) return std::unexpected(std::string(unavailable_text));
    // The map's std::less<> lets find take the string_view directly, without building a string.
    if (const auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    return {};
}

// Only the flag changes: entries stay in the map and can be read again once the store is
// available.
void MemoryCredentialStore::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

// Returns a copy, even while the store is unavailable. It is built from a range because the two
// map types have different comparators.
std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lock(installed_mutex);
    // Also true after a null was installed, which is how the default comes back.
    if (!installed) {
        installed = std::make_shared<FallbackCredentialStore>(make_secret_service_store(),
                                                              std::make_shared<FileCredentialStore>());
    }
    // Callers share ownership, so a store already handed out stays alive when another is
    // installed; only later calls see the new one.
    return installed;
}

void install_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(installed_mutex);
    installed = std::move(store);
}

}  // namespace tolvan::settings
