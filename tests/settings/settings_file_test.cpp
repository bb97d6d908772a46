#include "settings/settings_file.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "settings_fixture.hpp"

namespace tolvan::settings::test {
namespace {

Settings every_field_record() {
    Settings s;
    s.provider_type = ProviderType::Subscription;
    s.generation_model = "llama3.1:70b";
    s.generation_temperature = 1.25;
    s.router_model = "";
    s.router_temperature = 7.5;
    s.summarise_model = "mistral \"small\" é";
    s.ollama_base_url = "http://10.0.0.2:11434/";
    s.retrieval_k = 0;
    s.principles_k = 4294967295U;
    s.setup_completed = s.walkthrough_completed = true;
    s.ollama_read_tools = s.ollama_write_tools = s.openai_read_tools = s.openai_write_tools = false;
    s.anthropic_read_tools = s.anthropic_write_tools = false;
    s.ollama_max_read_turns = 1;
    s.ollama_max_write_turns = 2;
    s.openai_max_read_turns = 3;
    s.openai_max_write_turns = 4;
    s.anthropic_max_read_turns = 5;
    s.anthropic_max_write_turns = 6;
    s.ollama_inject_story_bible = false;
    s.openai_inject_story_bible = s.anthropic_inject_story_bible = true;
    s.ollama_num_ctx = 32768;
    s.ollama_keep_alive = "-1";
    s.agent_max_read_turns = 7;
    s.agent_max_write_turns = 9;
    s.show_trace = s.debug_dump_requests = true;
    s.embedding_provider = EmbeddingProviderType::OpenAi;
    s.auto_index = false;
    s.auto_index_debounce_secs = 30;
    s.embedding_model = "text-embedding-3-small";
    s.chunk_size = 800;
    s.chunk_overlap = 0;
    s.conversation_window = 40;
    s.summarise_after = 60;
    return s;
}

TEST_F(SettingsTest, FirstLoadWritesTheDefaultsByteForByte) {
    store->write("anthropic_api_key", "sk-ant-stored");
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    Settings expected = default_settings();
    expected.anthropic_api_key = "sk-ant-stored";
    EXPECT_EQ(*loaded, expected);
    EXPECT_EQ(read_file(file()), read_file(golden("defaults.json")));
    EXPECT_EQ(file_mode(file()), 0600U);
}

TEST_F(SettingsTest, EveryFieldRoundTripsThroughTheFile) {
    write_file(file(), read_file(golden("every_field.json")));
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, every_field_record());
    ASSERT_TRUE(save_settings(*loaded));
    EXPECT_EQ(read_file(file()), read_file(golden("every_field.json")));
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsTest, RefusedFilesLoadAsDefaultsAndAreKeptAtTheNextSave) {
    const std::string good = read_file(golden("every_field.json"));
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"duplicate key", replace("\"chunk_size\": 800", "\"chunk_size\": 800,\n  \"chunk_size\": 800")},
        {"duplicate unknown key", replace("{", "{\n  \"extra\": 1,\n  \"extra\": 2,")},
        {"null", replace("\"principles_k\": 4294967295", "\"principles_k\": null")},
        {"negative count", replace("\"retrieval_k\": 0", "\"retrieval_k\": -1")},
        {"count above 32 bits", replace("\"principles_k\": 4294967295", "\"principles_k\": 4294967296")},
        {"count with a fraction", replace("\"chunk_size\": 800", "\"chunk_size\": 800.0")},
        {"unknown variant", replace("\"subscription\"", "\"openai\"")},
        {"missing required key", replace(",\n  \"summarise_after\": 60", "")},
        {"too deep", replace("{", "{\n  \"extra\": " + std::string(200, '[') + std::string(200, ']') + ",")},
        {"trailing text", good + "\n{}"},
        {"comment", "// mine\n" + good},
        {"missing comma", replace("\"chunk_overlap\": 0,", "\"chunk_overlap\": 0")},
        {"not an object", "[1, 2]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(backup());
        write_file(file(), c.text);
        auto loaded = load_settings();
        ASSERT_TRUE(loaded) << loaded.error().display();
        EXPECT_EQ(*loaded, default_settings());
        EXPECT_EQ(read_file(file()), c.text);

        CapturedLog log;
        ASSERT_TRUE(save_settings(every_field_record()));
        EXPECT_EQ(read_file(backup()), c.text);
        EXPECT_EQ(file_mode(backup()), 0600U);
        EXPECT_EQ(read_file(file()), good);
        EXPECT_NE(log.text().find("settings.json.bak"), std::string::npos);
        // No content of the refused file reaches the log.
        EXPECT_EQ(log.text().find("llama3.1"), std::string::npos);
    }
    // A readable file is replaced without a copy.
    fs::remove(backup());
    ASSERT_TRUE(save_settings(default_settings()));
    EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(SettingsTest, ReadableVariantsOfTheFile) {
    const std::string required_only = R"({"generation_model": "g", "generation_temperature": 1, "router_model": "r",
        "router_temperature": 0, "summarise_model": "s", "ollama_base_url": "", "retrieval_k": 2,
        "embedding_model": "e", "chunk_size": 10, "chunk_overlap": 1, "conversation_window": 3,
        "summarise_after": 4, "future_key": {"a": [null]}, "embedding_provider": {"ollama": null}}

)";
    write_file(file(), required_only);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->principles_k, 0U);
    EXPECT_EQ(loaded->provider_type, ProviderType::Ollama);
    EXPECT_TRUE(loaded->ollama_inject_story_bible);
    EXPECT_FALSE(loaded->openai_inject_story_bible);
    EXPECT_EQ(loaded->generation_temperature, 1.0);
    EXPECT_EQ(loaded->embedding_provider, EmbeddingProviderType::Ollama);
    // The empty address is repaired in memory only.
    EXPECT_EQ(loaded->ollama_base_url, default_ollama_base_url);
    EXPECT_EQ(read_file(file()), required_only);

    ASSERT_TRUE(save_settings(*loaded));
    EXPECT_EQ(read_file(file()).find("future_key"), std::string::npos);
}

TEST_F(SettingsTest, AFileThatIsNotUtf8FailsTheLoad) {
    write_file(file(), "{\"generation_model\": \"\xff\xfe\"}");
    auto loaded = load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

TEST_F(SettingsTest, AFolderThatCannotBeMadeFailsWithIo) {
    // A plain file where the data folder belongs: no folder can be made, even by root.
    write_file(home.data_dir(), "");
    auto loaded = load_settings();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
    auto saved = save_settings(default_settings());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
}

TEST_F(SettingsTest, PlainCredentialsOfAnOlderFileMoveIntoTheStore) {
    std::string text = read_file(golden("defaults.json"));
    text.replace(text.find("\n}"), 2, ",\n  \"openai_api_key\": \"sk-plain-123\"\n}");
    write_file(file(), text);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->openai_api_key, "sk-plain-123");
    EXPECT_EQ(store->entries().at("openai_api_key"), "sk-plain-123");
    EXPECT_EQ(read_file(file()), read_file(golden("defaults.json")));
}

TEST_F(SettingsTest, CredentialsLiveInTheStoreOnly) {
    Settings s = default_settings();
    s.openai_api_key = "sk-open-1";
    s.subscription_token = "tok-2";
    ASSERT_TRUE(save_settings(s));
    EXPECT_EQ(store->entries(),
              (std::map<std::string, std::string>{{"openai_api_key", "sk-open-1"}, {"subscription_token", "tok-2"}}));
    EXPECT_EQ(read_file(file()), read_file(golden("defaults.json")));
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);

    s.openai_api_key.clear();
    ASSERT_TRUE(save_settings(s));
    EXPECT_FALSE(store->entries().contains("openai_api_key"));
    EXPECT_EQ(load_settings()->openai_api_key, "");
}

// The system store with the private file behind it, as the program runs.
class FallbackTest : public SettingsTest {
protected:
    FallbackTest() { install_credential_store(fallback); }

    fs::path keys_file() const { return home.data_dir() / "credentials.json"; }
    std::string all_files() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
            if (entry.is_regular_file() && entry.path() != keys_file()) text += read_file(entry.path());
        }
        return text;
    }

    std::shared_ptr<CredentialStore> fallback =
        std::make_shared<FallbackCredentialStore>(store, std::make_shared<FileCredentialStore>());
};

TEST_F(FallbackTest, WithoutASystemStoreKeysSurviveInAPrivateFile) {
    store->set_available(false);
    CapturedLog log;
    Settings s = default_settings();
    s.generation_model = "changed";
    s.anthropic_api_key = "sk-ant-kept-31";
    ASSERT_TRUE(save_settings(s));
    EXPECT_EQ(key_storage(), (KeyStorage{KeyStorage::Kind::File, keys_file()}));
    EXPECT_EQ(file_mode(keys_file()), 0600U);
    EXPECT_EQ(read_file(keys_file()), "{\n  \"anthropic_api_key\": \"sk-ant-kept-31\"\n}");
    auto loaded = load_settings();
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(*loaded, s);
    EXPECT_EQ(all_files().find("sk-ant"), std::string::npos);

    // An unrelated change keeps the key; clearing it leaves no file behind.
    loaded->router_model = "other";
    ASSERT_TRUE(save_settings(*loaded));
    EXPECT_EQ(load_settings()->anthropic_api_key, "sk-ant-kept-31");
    s.anthropic_api_key.clear();
    ASSERT_TRUE(save_settings(s));
    EXPECT_FALSE(fs::exists(keys_file()));
    EXPECT_EQ(load_settings()->anthropic_api_key, "");
    EXPECT_EQ(log.text().find("sk-ant"), std::string::npos);
}

TEST_F(FallbackTest, AKeyKeptInTheFileMovesToTheSystemStoreWhenItReturns) {
    store->set_available(false);
    Settings s = default_settings();
    s.openai_api_key = "sk-moves-5";
    ASSERT_TRUE(save_settings(s));
    store->set_available(true);
    EXPECT_EQ(key_storage().kind, KeyStorage::Kind::System);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->openai_api_key, "sk-moves-5");
    ASSERT_TRUE(save_settings(*loaded));
    EXPECT_EQ(store->entries().at("openai_api_key"), "sk-moves-5");
    EXPECT_FALSE(fs::exists(keys_file()));
}

TEST_F(FallbackTest, PlainKeysOfAnOlderFileMoveOutBeforeItIsRewritten) {
    store->set_available(false);
    std::string text = read_file(golden("defaults.json"));
    text.replace(text.find("\n}"), 2, ",\n  \"subscription_token\": \"tok-plain-8\"\n}");
    write_file(file(), text);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->subscription_token, "tok-plain-8");
    EXPECT_EQ(read_file(file()), read_file(golden("defaults.json")));
    EXPECT_NE(read_file(keys_file()).find("tok-plain-8"), std::string::npos);

    // The next unrelated change, made from a record without the key, loses nothing.
    Settings changed = *loaded;
    changed.generation_model = "unrelated";
    ASSERT_TRUE(save_settings(changed));
    EXPECT_EQ(load_settings()->subscription_token, "tok-plain-8");
}

TEST_F(SettingsTest, AKeyThatCannotBeKeptFailsTheSaveBeforeAnythingIsWritten) {
    ASSERT_TRUE(save_settings(default_settings()));
    const std::string before = read_file(file());
    store->set_available(false);
    CapturedLog log;
    Settings s = default_settings();
    s.generation_model = "changed";
    s.anthropic_api_key = "sk-ant-never-on-disk";
    auto saved = save_settings(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
    EXPECT_NE(saved.error().display().find("anthropic_api_key"), std::string::npos);
    EXPECT_EQ(saved.error().display().find("sk-ant"), std::string::npos);
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(log.text().find("sk-"), std::string::npos);
}

TEST_F(FallbackTest, AnUnreadableKeyFileIsReplacedByTheNextSave) {
    store->set_available(false);
    write_file(keys_file(), "{\"openai_api_key\": ");
    CapturedLog log;
    auto loaded = load_settings();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->openai_api_key, "");
    Settings s = default_settings();
    ASSERT_TRUE(save_settings(s));
    EXPECT_FALSE(fs::exists(keys_file()));
    s.openai_api_key = "sk-after-9";
    ASSERT_TRUE(save_settings(s));
    EXPECT_EQ(load_settings()->openai_api_key, "sk-after-9");
}

TEST_F(FallbackTest, AnUnwritableKeyFileFailsTheSaveBeforeSettingsChange) {
    store->set_available(false);
    ASSERT_TRUE(save_settings(default_settings()));
    const std::string before = read_file(file());
    // A folder where the key file belongs: it cannot be replaced, even by root.
    fs::create_directories(keys_file() / "blocked");
    Settings s = default_settings();
    s.generation_model = "changed";
    s.openai_api_key = "sk-nowhere";
    ASSERT_FALSE(save_settings(s));
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(SettingsTest, ConcurrentLoadsNeverSeeAHalfWrittenFile) {
    Settings a = default_settings();
    a.generation_model = "model-a";
    Settings b = default_settings();
    b.generation_model = "model-b";
    ASSERT_TRUE(save_settings(a));
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if (t % 2 == 0) {
                    (void)save_settings(i % 2 ? a : b);
                } else if (auto loaded = load_settings(); !loaded || (*loaded != a && *loaded != b)) {
                    ++odd;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_FALSE(fs::exists(backup()));
}

}  // namespace
}  // namespace tolvan::settings::test
