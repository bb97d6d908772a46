#include "settings/credential_store.hpp"

namespace tolvan::settings {

namespace {

std::mutex installed_mutex;
std::shared_ptr<CredentialStore> installed;

constexpr const char* unavailable_text = "no credential store is available";

}  // namespace

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view key) {
    std::lock_guard lock(mutex_);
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
    if (const auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    return {};
}

void MemoryCredentialStore::set_available(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

std::shared_ptr<CredentialStore> credential_store() {
    std::lock_guard lock(installed_mutex);
    if (!installed) installed = make_secret_service_store();
    return installed;
}

void install_credential_store(std::shared_ptr<CredentialStore> store) {
    std::lock_guard lock(installed_mutex);
    installed = std::move(store);
}

}  // namespace tolvan::settings
