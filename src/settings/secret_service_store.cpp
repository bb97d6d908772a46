/*
 * Keeps credentials in the desktop's secret service through libsecret's blocking calls. Reading,
 * writing and removing address an entry by the same schema and "account" attribute, so what one
 * stores the others find. Library errors come back as text, and a missing entry is not an error.
 */
#include <libsecret/secret.h>

#include <memory>

#include "settings/credential_store.hpp"
#include "shell/app_config.hpp"

namespace tolvan::settings {

namespace {

// One schema for every entry: the application's identifier, with the
// credential's key as the one attribute.
const SecretSchema* schema() {
    // Built once on first use and kept for the life of the program, so the returned pointer stays
    // valid.
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = kBundleIdentifier;
        s.flags = SECRET_SCHEMA_NONE;
        // The other attribute slots stay zeroed by the initialization above, and the first empty
        // name ends the list.
        s.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

// GLib errors must be released with g_error_free, not delete.
struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The library's own text (a D-Bus or collection failure); it never holds the value.
std::string describe(const ErrorPtr& error) {
    // The fallback text also serves a store call that reports failure without setting an error.
    return error && error->message ? std::string(error->message) : std::string("credential store failure");
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view key) override {
        // The C interface needs a terminated string, which a string_view does not promise.
        const std::string account(key);
        GError* raw = nullptr;
        gchar* found = secret_password_lookup_sync(schema(), nullptr, &raw, "account", account.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error) return std::unexpected(describe(error));
        // No error and no password means that nothing is stored under this key.
        if (found == nullptr) return std::optional<std::string>();
        std::string value(found);
        // Wipes the library's copy before it is freed.
        secret_password_free(found);
        return std::optional<std::string>(std::move(value));
    }

    std::expected<void, std::string> write(std::string_view key, std::string_view value) override {
        const std::string account(key);
        const std::string secret(value);
        const std::string label = std::string(kProductName) + ": " + account;
        GError* raw = nullptr;
        // Storing under an account that already exists replaces its entry. The closing null ends
        // the attribute list and must stay.
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                       &raw, "account", account.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error || !stored) return std::unexpected(describe(error));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view key) override {
        const std::string account(key);
        GError* raw = nullptr;
        // The returned flag is ignored on purpose: it is also false when there was nothing to
        // remove, which counts as success here.
        secret_password_clear_sync(schema(), nullptr, &raw, "account", account.c_str(), nullptr);
        ErrorPtr error(raw);
        if (error) return std::unexpected(describe(error));
        return {};
    }

    KeyStorage location() override { return {}; }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tolvan::settings
