#pragma once
// Where the three credentials of the settings live: the system's credential
// store, one entry per credential key under the application's identifier.
// Nothing here ever logs or formats a credential value.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::settings {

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
};

// The Secret Service of the desktop session, through libsecret.
std::shared_ptr<CredentialStore> make_secret_service_store();

// A store in memory, for tests. When made unavailable it refuses every call,
// like a session without a Secret Service.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view key) override;
    std::expected<void, std::string> write(std::string_view key, std::string_view value) override;
    std::expected<void, std::string> remove(std::string_view key) override;

    void set_available(bool available);
    std::map<std::string, std::string> entries() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    bool available_ = true;
};

// The store the settings use: the Secret Service unless one was installed.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the store for the whole process (tests); null restores the default.
void install_credential_store(std::shared_ptr<CredentialStore> store);

}  // namespace tolvan::settings
