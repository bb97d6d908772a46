#pragma once
// A project in a temporary home and a command table holding the story-world
// commands; tests call commands by name as the interface does.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/command_table.hpp"
#include "shell/paths.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "support/command_caller.hpp"
#include "support/temp_home.hpp"
#include "util/uuid.hpp"
#include "world/world.hpp"

namespace tolvan::testing {

class SilentBus final : public WindowBus {
public:
    void send_text(std::string_view, std::string) override {}
    std::vector<std::string> labels() const override { return {"main"}; }
};

class WorldTest : public ::testing::Test {
protected:
    WorldTest() {
        world::register_commands(table);
        project_id = new_uuid();
        std::filesystem::create_directories(*project_dir(project_id));
    }

    // The answer of one call; projectId is added unless the test gives one.
    Answer call(const std::string& command, json args = json::object()) {
        if (!args.contains("projectId")) args["projectId"] = project_id;
        return testing::call_command(table, services, command, std::move(args));
    }

    json ok(const std::string& command, json args = json::object()) {
        return testing::ok_value(command, call(command, std::move(args)));
    }

    // The display text of a failure (the AppError message, or the plain text).
    std::string error(const std::string& command, json args = json::object()) {
        return testing::error_text(command, call(command, std::move(args)));
    }

    store::Connection db() { return std::move(*store::open_project_db_by_id(project_id)); }

    std::int64_t count(const std::string& sql) { return *db().query_value<std::int64_t>(sql); }

    void exec(const std::string& sql) { ASSERT_TRUE(db().exec(sql)) << sql; }

    std::string add_character(const std::string& name, const std::string& role = "supporting") {
        return ok("add_character", {{"name", name}, {"role", role}})["id"];
    }
    std::string add_timeline(const std::string& name) { return ok("add_timeline", {{"name", name}})["id"]; }
    std::string add_event(const std::string& timeline_id, const std::string& name) {
        return ok("add_event", {{"timelineId", timeline_id}, {"name", name}})["id"];
    }

    TempHome home;
    std::string project_id;
    CommandTable table;
    Runtime runtime{1, 1};
    ManagedStates states;
    std::shared_ptr<SilentBus> bus = std::make_shared<SilentBus>();
    Services services{runtime, states, bus};
};

inline constexpr const char* kDbError = "Invalid project: Database error: ";

}  // namespace tolvan::testing
