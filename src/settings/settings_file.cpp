#include "settings/settings_file.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "shell/paths.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace tolvan::settings {

namespace fs = std::filesystem;

namespace {

// Loads, saves and the credential migration of every thread take turns, so a
// load never meets a half-done save of this process.
std::mutex& settings_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<spdlog::logger> log() { return logging::get("app_lib::settings"); }

// Owner-only access: an older file may hold plain credentials.
Result<void> write_private_file(const fs::path& target, std::string_view content) {
    return write_file_atomic(target, content, 0600);
}

Result<std::string> read_bytes(const fs::path& path) {
    auto content = read_file(path);
    if (!content) return fail(AppError::io(content.error().message()));
    return std::move(*content);
}

bool file_present(const fs::path& path) {
    std::error_code ec;
    const bool present = fs::exists(path, ec);
    // A failed look-up counts as no file.
    return !ec && present;
}

// An existing file that would not load is copied aside before it is replaced,
// so a hand edit with a typo is not lost.
Result<void> keep_unreadable_copy(const fs::path& path) {
    if (!file_present(path)) return {};
    auto bytes = read_bytes(path);
    if (!bytes) return fail(bytes.error());
    if (is_valid_utf8(*bytes) && read_settings_text(*bytes)) return {};
    fs::path backup = path;
    backup += ".bak";
    // An older file may hold plain credentials: the copy is private too.
    if (auto kept = write_private_file(backup, *bytes); !kept) return kept;
    log()->warn("settings.json could not be read; a copy was kept as settings.json.bak before replacing it");
    return {};
}

// Steps shared by a save and by a load that writes the file: folder, text, file.
Result<void> write_settings_file(const fs::path& path, const Settings& settings) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return fail(AppError::io(ec.message()));
    std::string text;
    try {
        text = settings_file_text(settings);
    } catch (const std::exception& e) {
        return fail(AppError::json(e.what()));
    }
    if (auto kept = keep_unreadable_copy(path); !kept) return kept;
    return write_private_file(path, text);
}

Result<Settings> load_locked(CredentialStore& store) {
    auto path = settings_path();
    if (!path) return fail(path.error());

    Settings settings;
    if (!file_present(*path)) {
        settings = default_settings();
        if (auto written = write_settings_file(*path, settings); !written) return fail(written.error());
    } else {
        auto bytes = read_bytes(*path);
        if (!bytes) return fail(bytes.error());
        if (!is_valid_utf8(*bytes)) return fail(AppError::io("stream did not contain valid UTF-8"));
        auto read = read_settings_text(*bytes);
        // An unreadable file is not reported; it stays until the next save replaces it.
        settings = read ? std::move(*read) : default_settings();
        if (settings.ollama_base_url.empty()) settings.ollama_base_url = default_ollama_base_url;
    }

    bool moved = false;
    std::optional<std::string> store_failure;
    for (const auto credential : all_credentials) {
        std::string& field = credential_field(settings, credential);
        const auto key = credential_key(credential);
        if (!field.empty()) {
            // A plain credential from an older file goes into the store.
            if (auto written = store.write(key, field); written) {
                moved = true;
            } else {
                store_failure = written.error();
            }
            continue;
        }
        auto entry = store.read(key);
        if (!entry) {
            store_failure = entry.error();
        } else if (*entry) {
            field = std::move(**entry);
        }
    }
    if (store_failure) {
        log()->warn("Credential store unavailable; credentials without a stored value read as empty: {}",
                    *store_failure);
    }
    // The rewrite drops the plain values; when it fails they stay until a later save.
    if (moved) (void)write_settings_file(*path, settings);
    return settings;
}

}  // namespace

Result<fs::path> settings_path() {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "settings.json";
}

Result<Settings> load_settings() { return load_settings(*credential_store()); }

Result<Settings> load_settings(CredentialStore& store) {
    std::lock_guard lock(settings_mutex());
    return load_locked(store);
}

Result<void> save_settings(const Settings& settings) { return save_settings(settings, *credential_store()); }

Result<void> save_settings(const Settings& settings, CredentialStore& store) {
    std::lock_guard lock(settings_mutex());
    auto path = settings_path();
    if (!path) return fail(path.error());

    // The credentials go first: a key that cannot be kept fails the save before
    // settings.json changes, so a save never half-happens.
    std::vector<std::string> refused;
    std::string reason;
    for (const auto credential : all_credentials) {
        const std::string& value = credential_field(settings, credential);
        const auto key = credential_key(credential);
        auto done = value.empty() ? store.remove(key) : store.write(key, value);
        if (!done) {
            refused.emplace_back(key);
            reason = done.error();
        }
    }
    if (!refused.empty()) {
        return fail(AppError::io(fmt::format("Could not keep {}: {}", fmt::join(refused, ", "), reason)));
    }
    return write_settings_file(*path, settings);
}

KeyStorage key_storage() { return credential_store()->location(); }

}  // namespace tolvan::settings
