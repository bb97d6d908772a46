#include <gtest/gtest.h>

#include <cstdlib>

#include "settings_fixture.hpp"

namespace tolvan::settings::test {
namespace {

// Needs a Secret Service: secret_service_run.sh starts a keyring daemon on a
// private session bus and runs this test there.
TEST(SecretService, StoresReadsBackAndClearsAKey) {
    if (std::getenv("TOLVAN_SECRET_SERVICE_TEST") == nullptr) {
        GTEST_SKIP() << "runs under its own session bus (ctest settings_secret_service)";
    }
    testing::TempHome home;
    install_credential_store(nullptr);
    CapturedLog log;
    const std::string key = "sk-real-store-4242";

    Settings s = default_settings();
    s.openai_api_key = key;
    s.generation_model = "stored-with-a-key";
    auto saved = save_settings(s);
    ASSERT_TRUE(saved) << saved.error().display();
    auto entry = make_secret_service_store()->read("openai_api_key");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(*entry, std::optional<std::string>(key));

    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, s);
    for (const auto& file : fs::recursive_directory_iterator(home.path())) {
        if (file.is_regular_file()) {
            EXPECT_EQ(read_file(file.path()).find(key), std::string::npos) << file.path();
        }
    }

    s.openai_api_key.clear();
    ASSERT_TRUE(save_settings(s));
    entry = make_secret_service_store()->read("openai_api_key");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_FALSE(*entry);
    EXPECT_EQ(load_settings()->openai_api_key, "");
    EXPECT_EQ(log.text().find(key), std::string::npos);
}

TEST(SecretService, WithoutASessionBusKeysAreKeptInAPrivateFile) {
    testing::TempHome home;
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string());
    testing::ScopedEnv display("DISPLAY", std::nullopt);
    install_credential_store(nullptr);
    CapturedLog log;

    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->openai_api_key, "");

    Settings s = default_settings();
    s.subscription_token = "tok-kept-aside";
    auto saved = save_settings(s);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(key_storage().kind, KeyStorage::Kind::File);
    const fs::path keys = home.data_dir() / "credentials.json";
    EXPECT_EQ(file_mode(keys), 0600U);
    EXPECT_EQ(load_settings()->subscription_token, "tok-kept-aside");
    EXPECT_EQ(read_file(home.data_dir() / "settings.json").find("tok-kept-aside"), std::string::npos);
    EXPECT_EQ(log.text().find("tok-kept-aside"), std::string::npos);
    install_credential_store(nullptr);
}

}  // namespace
}  // namespace tolvan::settings::test
