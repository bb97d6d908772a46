/*
 * Gives chat tests two layers to stand on. The base fixture makes a project with one conversation
 * and sends commands through the table, opening a fresh database connection for each direct look
 * at the rows. The turn fixture adds the server: a test saves settings with `use`, scripts the
 * replies, calls `turn`, then reads the recorded events and the stored answer. Events, scripts and
 * settings outlive a turn, so a test that loops over cases clears or resets them itself.
 */
#pragma once
// A project in a temporary home, the chat commands in a table called as the
// interface calls them, a scripted AI server, and turns run directly with a
// recording channel and a small tool runner.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat.hpp"
#include "chat/chat_internal.hpp"
#include "scripted/scripted_replies.hpp"
#include "settings/credential_store.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"
#include "support/recording_bus.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"

namespace tolvan::chat::test {

using Strings = std::vector<std::string>;
namespace replies = testing::replies;
using tolvan::testing::RecordingBus;

class ChatProject : public ::testing::Test {
protected:
    // `services` is built from `runtime`, `states` and `bus`, which are declared before it and so
    // already exist here; moving it above them would hand it unconstructed members.
    ChatProject() : services{runtime, states, bus} {
        settings::install_credential_store(credentials);
        register_commands(table);
        register_states(states);
        project_id = new_uuid();
        // The folder must exist before the first open below can create the database file in it.
        std::filesystem::create_directories(*project_dir(project_id));
        // The second open brings the new database's later steps.
        (void)store::open_project_db_by_id(project_id);
        group_id = new_uuid();
        exec("INSERT INTO chat_groups (id, name) VALUES ('" + group_id + "', 'Plot talk')");
    }
    ~ChatProject() override {
        // Work still on the runtime may use the store, the bus or the home, so it is stopped while
        // all of them are alive.
        runtime.shutdown();
        settings::install_credential_store(nullptr);
    }

    store::Connection db() { return std::move(*store::open_project_db_by_id(project_id)); }
    // A failed ASSERT leaves this helper, not the test that called it; the failure is recorded and
    // the test runs on.
    void exec(const std::string& sql) {
        auto conn = db();
        ASSERT_TRUE(conn.exec(sql)) << sql;
    }
    std::int64_t count(const std::string& sql) { return *db().query_value<std::int64_t>(sql); }

    Answer call(const std::string& command, json args = json::object()) {
        return testing::call_command(table, services, command, std::move(args));
    }
    json ok(const std::string& command, json args = json::object()) {
        return testing::ok_value(command, call(command, std::move(args)));
    }
    std::string error(const std::string& command, json args = json::object()) {
        return testing::error_text(command, call(command, std::move(args)));
    }

    // Declared first, so it is made before the members that follow and removed after them.
    testing::TempHome home;
    std::shared_ptr<settings::MemoryCredentialStore> credentials = std::make_shared<settings::MemoryCredentialStore>();
    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    Services services;
    std::string project_id;
    std::string group_id;
};

// Tool calls answered by small fixed executors.
inline ToolRunner tiny_tools() {
    ToolRunner runner;
    // Succeeds for `read_entity` alone: the name Ann gives "Ann is brave.", while another tool
    // name gives a failed result.
    runner.read = [](store::Connection&, const std::filesystem::path&, const providers::ToolCall& call,
                     const std::optional<std::string>&) {
        if (call.name == "read_entity") {
            return engine::ToolResult{call.name, true, call.arguments.value("name", "") + " is brave.", {}, {}, {}, {}};
        }
        return engine::ToolResult{call.name, false, "Nothing to read", {}, {}, {}, {}};
    };
    // The chapter handed in by the turn is put into the text, so a test can see which one the turn
    // chose: "Created in ch1".
    runner.write = [](store::Connection&, const providers::ToolCall& call, const std::optional<std::string>&,
                      const std::optional<std::string>& chapter, const std::optional<std::filesystem::path>&) {
        if (call.name == "manage_outline") {
            return engine::ToolResult{call.name,
                                      true,
                                      "Outline preview ready\nmore",
                                      std::string("outline_preview"),
                                      {},
                                      {},
                                      json{{"operations", json::array()}, {"book", "B"}}};
        }
        return engine::ToolResult{call.name,
                                  true,
                                  "Created in " + chapter.value_or("no chapter"),
                                  std::string("chapter"),
                                  std::string("c1"),
                                  std::string("New"),
                                  json{{"id", "c1"}}};
    };
    // The name Ann under `read_entity` gives "read_entity:Ann"; without a name the part after the
    // colon is empty.
    runner.label = [](std::string_view name, const json& args) {
        return std::string(name) + ":" + args.value("name", std::string());
    };
    return runner;
}

// Runs a turn directly; every channel message is kept, and `on_message`
// may act on each as it arrives (a cancel, for instance).
class TurnRun : public ChatProject {
protected:
    // The hosted back ends take their address from these options, Ollama from the settings written
    // by `use`. Waits and pauses are cut to milliseconds so retries and replays cost a test almost
    // nothing.
    TurnRun() {
        options.config.endpoints.openai_base_url = server.base_url();
        options.config.endpoints.anthropic_base_url = server.base_url();
        options.config.endpoints.subscription_base_url = server.base_url();
        options.tools = tiny_tools();
        options.rate_limit_waits = {Millis{10}, Millis{10}, Millis{10}};
        options.replay_pause = Millis{0};
        options.executor = runtime.blocking_pool().get_executor();
    }

    // Starts from the defaults at each call, so nothing set for an earlier case carries over.
    // `adjust` runs last and can override what is set here.
    void use(providers::ProviderType type, std::function<void(settings::Settings&)> adjust = {}) {
        auto s = settings::default_settings();
        s.provider_type = type;
        s.ollama_base_url = server.base_url();
        s.openai_api_key = "sk-test";
        s.anthropic_api_key = "ak-test";
        s.subscription_token = "st-test";
        s.generation_model = "gen-model";
        if (adjust) adjust(s);
        ASSERT_TRUE(settings::save_settings(s));
    }

    // Without a project both ids are empty, and the turn then ends with a null message id.
    Result<void> turn(const std::string& message, bool with_project = true) {
        TurnArguments args;
        args.project_id = with_project ? project_id : "";
        args.group_id = with_project ? group_id : "";
        args.message = message;
        EventSink sink = [this](const json& m) {
            {
                // The lock covers the append alone and is released before `on_message` runs, so a
                // slow callback does not hold it.
                std::lock_guard lock(mutex);
                events.push_back(m);
            }
            if (on_message) on_message(m);
            return true;
        };
        return run_chat_turn(args, state, sink, options);
    }

    // Reads `events` without the lock, so call it after `turn` has returned.
    Strings types() const {
        Strings out;
        for (const auto& e : events) out.push_back(e["type"].get<std::string>());
        return out;
    }
    std::vector<json> of_type(const std::string& type) const {
        std::vector<json> out;
        for (const auto& e : events) {
            if (e["type"] == type) out.push_back(e["data"]);
        }
        return out;
    }
    // Takes the newest answer by its stamp; at least one must be stored, since the result is
    // dereferenced unchecked.
    std::string stored_answer() {
        return *db().query_value<std::string>(
            "SELECT content FROM chat_messages WHERE role = 'assistant' ORDER BY created_at DESC LIMIT 1");
    }

    testing::ScriptedAiServer server;
    TurnOptions options;
    ChatGenerationState state;
    std::mutex mutex;
    std::vector<json> events;
    // Stays set until replaced. Tests whose callback captures locals by reference set it back to
    // null before those locals go.
    std::function<void(const json&)> on_message;
};

}  // namespace tolvan::chat::test
