#pragma once
// Where the three credentials of the settings live: the system's credential
// store, one entry per credential key under the application's identifier, or,
// on a system without one, a private file in the data folder. Nothing here
// ever logs or formats a credential value.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::settings {

// Where keys are kept, so the interface can tell the writer.
struct KeyStorage {
    enum class Kind : unsigned char { System, File };
    Kind kind = Kind::System;
    // The private file, for Kind::File.
    std::filesystem::path path;

    bool operator==(const KeyStorage&) const = default;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The entry's text, or nullopt when there is none. An error means the
    // store could not be asked; its text never holds a value.
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view key) = 0;
    // Replaces the entry.
    virtual std::expected<void, std::string> write(std::string_view key, std::string_view value) = 0;
    // Removing an absent entry is success.
    virtual std::expected<void, std::string> remove(std::string_view key) = 0;
    // Where a write made now would keep the key.
    virtual KeyStorage location() = 0;
};

// The Secret Service of the desktop session, through libsecret.
std::shared_ptr<CredentialStore> make_secret_service_store();

// credentials.json: one JSON object of key and value, written atomically with
// owner-only access. Without a path it is the file in the application data folder.
class FileCredentialStore final : public CredentialStore {
public:
    FileCredentialStore() = default;
    explicit FileCredentialStore(std::filesystem::path path);

    std::expected<std::optional<std::string>, std::string> read(std::string_view key) override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    std::expected<void, std::string> remove(std::string_view key) override;
    KeyStorage location() override;

    std::expected<std::filesystem::path, std::string> path() const;

private:
    std::expected<std::map<std::string, std::string>, std::string> entries() const;
    std::expected<void, std::string> replace(const std::map<std::string, std::string>& entries);

    std::mutex mutex_;
    std::optional<std::filesystem::path> path_;
};

// The system's store while it answers, the private file otherwise. A key kept
// in the file while the system store was away is still found, and moves out
// of the file at its next write.
class FallbackCredentialStore final : public CredentialStore {
public:
    FallbackCredentialStore(std::shared_ptr<CredentialStore> system, std::shared_ptr<FileCredentialStore> file);

    std::expected<std::optional<std::string>, std::string> read(std::string_view key) override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    std::expected<void, std::string> remove(std::string_view key) override;
    KeyStorage location() override;

private:
    std::shared_ptr<CredentialStore> system_;
    std::shared_ptr<FileCredentialStore> file_;
};

// A store in memory, for tests. When made unavailable it refuses every call,
// like a session without a Secret Service.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view key) override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    std::expected<void, std::string> remove(std::string_view key) override;
    KeyStorage location() override { return {}; }

    void set_available(bool available);
    std::map<std::string, std::string> entries() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    bool available_ = true;
};

// The store the settings use: the Secret Service with the private file as its
// fallback, unless one was installed.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the store for the whole process (tests); null restores the default.
void install_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace tolvan::settings
