#include "settings/settings_commands.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "scripted/scripted_ai_server.hpp"
#include "settings_fixture.hpp"
#include "shell/run_cancels.hpp"
#include "shell/runtime.hpp"
#include "support/command_caller.hpp"
#include "support/recording_bus.hpp"

namespace tolvan::settings::test {
namespace {

using tolvan::testing::RecordingBus;
using tolvan::testing::ScriptedAiServer;
using tolvan::testing::ScriptedReply;

class SettingsCommandsTest : public SettingsTest {
protected:
    SettingsCommandsTest() {
        states.manage(std::make_shared<RunCancels>());
        register_commands(table);
    }

    Answer call(const std::string& command, json args = json::object()) {
        return testing::call_command(table, services, command, std::move(args));
    }

    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    Services services{runtime, states, bus};
};

TEST_F(SettingsCommandsTest, FirstStartAndUnchangedRoundTrip) {
    store->write("openai_api_key", "sk-in-store");
    const Answer first = call("get_settings");
    ASSERT_TRUE(first.ok) << first.value.dump();
    // The 43 fields, then where keys are kept.
    EXPECT_EQ(first.value.size(), 44U);
    EXPECT_EQ(first.value["key_storage"], json({{"kind", "system"}}));
    EXPECT_EQ(first.value["provider_type"], "ollama");
    EXPECT_EQ(first.value["setup_completed"], false);
    EXPECT_EQ(first.value["openai_api_key"], "sk-in-store");
    EXPECT_TRUE(fs::exists(file()));

    const Answer stored = call("update_settings", {{"settings", first.value}});
    ASSERT_TRUE(stored.ok) << stored.value.dump();
    EXPECT_EQ(stored.value, first.value);
    EXPECT_EQ(call("get_settings").value, first.value);
}

TEST_F(SettingsCommandsTest, UpdateReadsAbsentKeysAndDropsUnknownOnes) {
    json record = default_settings();
    record["key_storage"] = {{"kind", "file"}};
    record.erase("principles_k");
    record.erase("show_trace");
    record.erase("ollama_read_tools");
    record["ollama_base_url"] = "";
    record["provider_type"] = "open_ai";
    record["colour"] = "blue";
    const Answer stored = call("update_settings", {{"settings", record}});
    ASSERT_TRUE(stored.ok) << stored.value.dump();
    EXPECT_EQ(stored.value["principles_k"], 0);
    EXPECT_EQ(stored.value["show_trace"], false);
    EXPECT_EQ(stored.value["ollama_read_tools"], true);
    EXPECT_EQ(stored.value["ollama_base_url"], "");
    EXPECT_EQ(stored.value["provider_type"], "open_ai");
    EXPECT_FALSE(stored.value.contains("colour"));
    // The empty address is stored empty and read back as the default.
    EXPECT_NE(read_file(file()).find("\"ollama_base_url\": \"\""), std::string::npos);
    EXPECT_EQ(call("get_settings").value["ollama_base_url"], default_ollama_base_url);
}

TEST_F(SettingsCommandsTest, UnreadableArgumentsAreRefusedWithTheReadersText) {
    ASSERT_TRUE(call("get_settings").ok);
    const std::string before = read_file(file());
    const json defaults = default_settings();
    auto with = [&](const char* key, json value) {
        json record = defaults;
        record[key] = std::move(value);
        return record;
    };
    json no_chunk_size = defaults;
    no_chunk_size.erase("chunk_size");
    const std::string prefix = "invalid args `settings` for command `update_settings`: ";
    const struct {
        json args;
        std::string text;
    } cases[] = {
        {{{"settings", no_chunk_size}}, prefix + "missing field `chunk_size`"},
        {{{"settings", with("provider_type", "openai")}},
         prefix + "unknown variant `openai`, expected one of `none`, `ollama`, `open_ai`, `anthropic`, `subscription`"},
        {{{"settings", nullptr}}, prefix + "invalid type: null, expected struct Settings"},
        {{{"settings", with("retrieval_k", -1)}}, prefix + "invalid value: integer `-1`, expected u32"},
        {{{"settings", with("chunk_size", 4294967296LL)}},
         prefix + "invalid value: integer `4294967296`, expected u32"},
        {{{"settings", with("chunk_size", 5.5)}}, prefix + "invalid type: floating point `5.5`, expected u32"},
        {{{"settings", with("show_trace", nullptr)}}, prefix + "invalid type: null, expected a boolean"},
        {{{"settings", with("generation_temperature", "0.4")}}, prefix + "invalid type: string \"0.4\", expected f64"},
    };
    for (const auto& c : cases) {
        const Answer answer = call("update_settings", c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, json(c.text));
    }
    const Answer missing = call("update_settings", json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("command update_settings missing required key settings"),
              std::string::npos);
    EXPECT_EQ(read_file(file()), before);
}

TEST_F(SettingsCommandsTest, AKeySavedThroughTheCommandIsInTheStoreAndNowhereElse) {
    json record = default_settings();
    record["anthropic_api_key"] = "sk-ant-secret-77";
    ASSERT_TRUE(call("update_settings", {{"settings", record}}).ok);
    EXPECT_EQ(store->entries().at("anthropic_api_key"), "sk-ant-secret-77");
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(read_file(entry.path()).find("sk-ant"), std::string::npos) << entry.path();
        }
    }
    record["anthropic_api_key"] = "";
    ASSERT_TRUE(call("update_settings", {{"settings", record}}).ok);
    EXPECT_EQ(call("get_settings").value["anthropic_api_key"], "");
}

TEST_F(SettingsCommandsTest, FileFailuresRejectWithIo) {
    write_file(file(), "{}");
    fs::permissions(file(), fs::perms::none);
    if (::geteuid() == 0) {
        // Root reads through permissions; an invalid byte sequence fails the read instead.
        write_file(file(), "\xc3\x28");
    }
    const Answer answer = call("get_settings");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["type"], "io");
    EXPECT_TRUE(answer.value["message"].get<std::string>().starts_with("IO error: "));
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsCommandsTest, SystemInformation) {
    const Answer answer = call("get_system_info");
    ASSERT_TRUE(answer.ok);
    EXPECT_GT(answer.value["total_memory_bytes"].get<std::uint64_t>(), 0U);
    EXPECT_EQ(answer.value["os"], "linux");
    EXPECT_EQ(answer.value["arch"], "x86_64");
    EXPECT_EQ(answer.value["is_apple_silicon"], false);
    EXPECT_EQ(call("get_system_info").value, answer.value);
}

TEST_F(SettingsCommandsTest, ProviderStatusFromTheStoredSettings) {
    ScriptedAiServer server;
    server.script("GET", "/api/tags", ScriptedReply::json(200, {{"models", {{{"name", "gemma3:12b"}}}}}));
    server.script("POST", "/api/show", ScriptedReply::json(200, {{"capabilities", {"completion", "tools"}}}));
    json record = default_settings();
    record["ollama_base_url"] = server.base_url() + "/";
    ASSERT_TRUE(call("update_settings", {{"settings", record}}).ok);
    const Answer answer = call("check_provider_status");
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (json{{"connected", true},
                                  {"models", {"gemma3:12b"}},
                                  {"model_details",
                                   {{{"name", "gemma3:12b"},
                                     {"size_bytes", nullptr},
                                     {"parameter_size", nullptr},
                                     {"quantization", nullptr},
                                     {"supports_tools", true}}}},
                                  {"provider_type", "ollama"},
                                  {"message", "Connected — 1 model available"},
                                  {"subscription_balance", nullptr}}));

    // A file that cannot be read rejects; the check makes no request.
    const auto requests = server.request_count();
    write_file(file(), "\xff");
    const Answer refused = call("check_provider_status");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value["type"], "io");
    EXPECT_EQ(server.request_count(), requests);
}

TEST_F(SettingsCommandsTest, PullSendsChannelMessagesBeforeTheAnswer) {
    ScriptedAiServer server;
    server.script("POST", "/api/pull",
                  ScriptedReply::stream({"{\"status\":\"pulling manifest\"}\n", "{\"status\":\"success\"}\n"},
                                        "application/x-ndjson"));
    const Answer answer = call("pull_ollama_model",
                               {{"model", "qwen3.5:4b"}, {"baseUrl", server.base_url()}, {"onEvent", "__CHANNEL__:5"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, nullptr);
    const auto sent = bus->sent();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(
        sent[0].second["message"],
        (json{
            {"type", "progress"},
            {"data",
             {{"model", "qwen3.5:4b"}, {"status", "pulling manifest"}, {"total", nullptr}, {"completed", nullptr}}}}));
    EXPECT_EQ(sent[1].second["message"], (json{{"type", "complete"}, {"data", {{"model", "qwen3.5:4b"}}}}));

    const Answer missing = call("pull_ollama_model", {{"model", "m"}, {"onEvent", "__CHANNEL__:6"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.value.get<std::string>().find("command pull_ollama_model missing required key baseUrl"),
              std::string::npos);
}

}  // namespace
}  // namespace tolvan::settings::test
