/*
 * Pins down the engine's tool layer: the schemas offered to the model, the table with one row per
 * tool, the keys and sentences derived from a call's arguments, the choice of tools per provider,
 * and the turn budget of the agent loop. whole_catalogue rebuilds the full list from its builders
 * on each call, and the schema and table tests compare against it. Expected values are largely
 * literal counts, orders and texts, so adding, moving or rewording a tool means changing them here
 * and in the golden file. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "engine/context.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/tools.hpp"
#include "engine_fixture.hpp"

namespace tolvan::engine {
namespace {

using providers::ProviderType;

using testing::expect_golden;
using testing::read_text;

// The order of the builders is part of what is tested: read tools come first and the outline tool
// last. With 6 read and 24 write tools, the other two builders supply the remaining 4 of 34. set
// is a copy, so its elements can be moved out.
std::vector<ToolDefinition> whole_catalogue() {
    std::vector<ToolDefinition> all;
    for (auto set : {build_read_tool_definitions(), build_write_tool_definitions(), build_prose_tool_definitions(),
                     build_outline_tool_definition()}) {
        for (auto& t : set) all.push_back(std::move(t));
    }
    return all;
}

json catalogue_json(const std::vector<ToolDefinition>& tools) {
    json out = json::array();
    for (const auto& t : tools) {
        out.push_back({{"description", t.description}, {"name", t.name}, {"parameters", t.parameters}});
    }
    return out;
}

TEST(ToolCatalogue, ThirtyFourToolsMatchTheGoldenSchemas) {
    const auto tools = whole_catalogue();
    ASSERT_EQ(tools.size(), 34U);
    EXPECT_EQ(build_read_tool_definitions().size(), 6U);
    EXPECT_EQ(build_write_tool_definitions().size(), 24U);
    // Keys are sorted before the comparison, so the golden text does not depend on the order in
    // which a schema was put together. The order of the tools still counts.
    expect_golden("tool_catalogue.json", dump_json(sorted_keys(catalogue_json(tools)), 2));
    // Every object is written in ascending key order whatever the JSON type keeps.
    EXPECT_EQ(dump_json(catalogue_json(tools), 2), dump_json(sorted_keys(catalogue_json(tools)), 2));
    EXPECT_EQ(tools.front().name, "read_entity");
    EXPECT_EQ(tools.back().name, "manage_outline");
    // Lengths in bytes, which catch a changed description even where the golden file was updated
    // along with it.
    EXPECT_EQ(tools[2].description.size(), 152U);
    EXPECT_EQ(tools.back().description.size(), 2188U);
}

TEST(ToolCatalogue, WrittenSchemasKeepTheirKeyAndArrayOrders) {
    const auto tools = whole_catalogue();
    // Returns a reference into tools, which therefore has to outlive the checks below. An unknown
    // name throws and so fails the test.
    auto find = [&](std::string_view name) -> const json& {
        for (const auto& t : tools) {
            if (t.name == name) return t.parameters;
        }
        throw std::runtime_error("missing tool");
    };
    auto keys = [](const json& object) {
        std::vector<std::string> out;
        for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
        return out;
    };
    using V = std::vector<std::string>;
    // Object keys come out in ascending order, but arrays keep the order they were written in:
    // entity_type precedes name here, while "required" on the next line lists name first.
    EXPECT_EQ(keys(find("read_entity")["properties"]), (V{"entity_type", "fields", "name"}));
    EXPECT_EQ(find("read_entity")["required"], json({"name", "entity_type"}));
    EXPECT_EQ(keys(find("patch_entity")["properties"]),
              (V{"action", "content", "entity_type", "field", "find", "name"}));
    EXPECT_EQ(find("patch_entity")["required"], json({"entity_type", "name", "field", "action", "content"}));
    EXPECT_EQ(keys(find("create_character")["properties"]["role"]), (V{"description", "enum", "type"}));
    EXPECT_EQ(keys(find("link_entities_to_scene")["properties"]["items"]), (V{"description", "items", "type"}));
    EXPECT_EQ(find("create_scene")["required"], json::array());
    // A phase accepts two more types than a relationship does, 17 against 15, so the two lists
    // cannot be swapped for each other.
    EXPECT_EQ(find("create_relationship")["properties"]["type"]["enum"].size(), 15U);
    EXPECT_EQ(find("add_relationship_phase")["properties"]["type"]["enum"].size(), 17U);
    const auto& op = find("manage_outline")["properties"]["operations"];
    EXPECT_EQ(keys(op), (V{"description", "items", "type"}));
    // The same value stands first in this enum and last in the one for write_scene, so both orders
    // are pinned.
    EXPECT_EQ(op["items"]["properties"]["scene_type"]["enum"].front(), "none");
    EXPECT_EQ(find("write_scene")["properties"]["scene_type"]["enum"].back(), "none");
    const auto& actions = find("manage_memories")["properties"]["actions"]["items"];
    EXPECT_EQ(keys(actions), (V{"properties", "required", "type"}));
    EXPECT_EQ(actions["required"], json({"action", "content"}));
    for (const auto& t : tools) {
        EXPECT_EQ(t.parameters["type"], "object") << t.name;
        EXPECT_TRUE(t.parameters["required"].is_array()) << t.name;
    }
}

TEST(ToolCatalogue, EverySchemaIsValidJsonSchema) {
    // A new uuid in the name keeps test runs at the same time from overwriting each other's file.
    const auto file = std::filesystem::temp_directory_path() / ("tolvan_schemas_" + new_uuid() + ".json");
    json schemas = json::array();
    for (const auto& t : whole_catalogue()) schemas.push_back(t.parameters);
    // The router's tool is not part of whole_catalogue, so it is added here to be validated too.
    for (const auto& t : build_classify_intent_tool()) schemas.push_back(t.parameters);
    // The temporary stream is closed at the end of this statement, so Python finds the complete
    // file.
    std::ofstream(file) << dump_json(schemas);
    // The line break after the import is needed, as a Python for statement cannot follow a
    // semicolon.
    const auto command =
        "python3 -c \"import json,sys,jsonschema\n"
        "for s in json.load(open(sys.argv[1])): jsonschema.Draft202012Validator.check_schema(s)\" " +
        file.string();
    // check_schema raises on a bad schema and Python then ends with a non-zero status. The same
    // happens when python3 or its jsonschema package is missing.
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(file);
}

TEST(ToolCatalogue, CallKinds) {
    const std::pair<const char*, ToolCallKind> cases[] = {
        {"read_entity", ToolCallKind::Read},          {"list_entities", ToolCallKind::Read},
        {"search_manuscript", ToolCallKind::Read},    {"create_book", ToolCallKind::AutoRun},
        {"manage_outline", ToolCallKind::AutoRun},    {"manage_memories", ToolCallKind::AutoRun},
        {"create_character", ToolCallKind::Proposal}, {"classify_intent", ToolCallKind::Proposal},
        {"delete_character", ToolCallKind::Proposal}, {"Read_Entity", ToolCallKind::Proposal}};
    // Names are matched with their case, and one without a row counts as a Proposal: read_entity
    // is a Read, but Read_Entity is not.
    for (const auto& [name, kind] : cases) EXPECT_EQ(classify_tool_call(name), kind) << name;
}

// Every tool has one row; what the loop, the offering and the accept path
// read from it agrees with what the tool is.
TEST(ToolTable, EveryToolHasOneRowAKindAndEveryWriteAHandler) {
    std::set<std::string_view> names;
    std::vector<std::string_view> at_once;
    std::vector<std::string_view> cached;
    for (const auto& row : tool_specs()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second);
        // Compares addresses: the lookup has to return the table's own row. Together with the
        // insert above this also rules out two rows of one name.
        EXPECT_EQ(find_tool_spec(row.name), &row);
        const bool reads = row.kind == ToolCallKind::Read;
        EXPECT_EQ(row.write != nullptr, !reads);
        EXPECT_EQ(row.set == ToolSet::Read, reads);
        // A cache key on a row that changes data, or a dedup key on one that is not a proposal,
        // fails here. Rows may have neither.
        EXPECT_TRUE(row.cache_key == nullptr || reads);
        EXPECT_TRUE(row.dedup_key == nullptr || row.kind == ToolCallKind::Proposal);
        // A row may lack a definition, as list_entities does; a tool in the catalogue may not,
        // which the next loop checks.
        if (row.definition) {
            EXPECT_EQ(row.definition().name, row.name);
        }
        if (row.kind == ToolCallKind::AutoRun) at_once.push_back(row.name);
        if (row.cache_key) cached.push_back(row.name);
    }
    for (const auto& tool : whole_catalogue()) {
        const auto* row = find_tool_spec(tool.name);
        ASSERT_NE(row, nullptr) << tool.name;
        EXPECT_NE(row->definition, nullptr) << tool.name;
    }
    EXPECT_EQ(names.size(), whole_catalogue().size() + 1);  // list_entities is answered, never offered
    using Names = std::vector<std::string_view>;
    // The names were collected in table order, so moving a row breaks these two lists as surely as
    // adding one.
    EXPECT_EQ(at_once, (Names{"create_book", "create_chapter", "create_scene", "update_scene_synopsis",
                              "manage_memories", "manage_outline"}));
    EXPECT_EQ(cached, (Names{"read_entity", "read_outline", "read_story_bible", "list_entities"}));
    EXPECT_EQ(find_tool_spec("Read_Entity"), nullptr);
}

TEST(ToolTable, ProposalKeysAndBatchOrder) {
    // A key is the tool name and the lower-cased target, so ÉLAN gives update_character:élan. An
    // empty or non-string name gives no key. replace_scene_content uses chapter and number: Ebb
    // and 2 give ebb:2, and a missing chapter leaves an empty part. 18446744073709551615 does not
    // fit a signed 64-bit number and counts as 0, while -1 is kept.
    const struct {
        const char* tool;
        json args;
        std::optional<std::string> key;
    } cases[] = {
        {"update_character", {{"name", "ÉLAN"}}, "update_character:élan"},
        {"update_item", {{"name", ""}}, std::nullopt},
        {"update_location", {{"name", 3}}, std::nullopt},
        {"replace_scene_content", {{"chapter_name", "Ebb"}, {"scene_number", 2}}, "replace_scene_content:ebb:2"},
        {"replace_scene_content", {{"scene_number", 18446744073709551615ULL}}, "replace_scene_content::0"},
        {"replace_scene_content", {{"scene_number", -1}}, "replace_scene_content::-1"},
        {"create_character", {{"name", "Ann"}}, std::nullopt},
        {"no_such_tool", {{"name", "Ann"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(proposal_key(c.tool, c.args), c.key) << c.tool << " " << c.args.dump();
    // An unknown tool gets 10, the same as patch_entity and the highest value in this list.
    const std::pair<const char*, int> order[] = {
        {"create_item", 0},           {"update_location", 1},     {"delete_relationship", 2},
        {"update_timeline_event", 3}, {"add_knowledge_entry", 4}, {"create_book", 5},
        {"create_chapter", 6},        {"reorder_scene", 7},       {"link_entities_to_scene", 8},
        {"insert_into_scene", 9},     {"patch_entity", 10},       {"no_such_tool", 10}};
    for (const auto& [tool, priority] : order) EXPECT_EQ(batch_priority(tool), priority) << tool;
}

TEST(ToolCatalogue, ProposalLines) {
    // Missing or unusable arguments still give a line. Names fall back to "unnamed" or "?". A role
    // that is not a string is left out, while an empty one is kept and prints as bare asterisks.
    // scene_number has to be an integer, so "3" and 3.0 both become 0 but -2 stays. Tools without
    // a wording, such as update_location, give nullopt.
    const struct {
        const char* tool;
        json args;
        std::optional<std::string> line;
    } cases[] = {
        {"create_character", {{"role", "foil"}, {"name", "Ada"}}, "Create a **foil** character named **Ada**"},
        {"create_character", {{"role", ""}}, "Create a **** character named **unnamed**"},
        {"create_character", {{"role", 3}, {"name", "Ada"}}, "Create a character named **Ada**"},
        {"update_relationship",
         {{"character_a", "A"}, {"type", "rival"}},
         "Update relationship between **A** and **?** to **rival**"},
        {"add_relationship_phase",
         {{"type", "enemy"}, {"character_a", "A"}, {"character_b", "B"}, {"start_event", "E"}},
         "Add a **enemy** phase to **A** ↔ **B** (from **E**)"},
        {"delete_scene", {{"scene_number", "3"}, {"chapter_name", "One"}}, "Delete scene 0 from **One**"},
        {"delete_scene", {{"scene_number", 3.0}}, "Delete scene 0 from **?**"},
        {"delete_scene", {{"scene_number", -2}}, "Delete scene -2 from **?**"},
        {"reorder_scene", json::object(), "Move scene 0 in **?** to position 0"},
        {"create_world_entry", {{"name", "Magic"}}, "Create world entry **Magic** (world)"},
        {"write_scene", json::array(), "Write a new scene in **the chapter**"},
        {"manage_outline", {{"operations", json::array({1})}}, "Update the outline (1 operation)"},
        {"manage_outline", json::object(), "Update the outline (0 operations)"},
        {"create_book", {{"title", "Tides"}}, "Create a book titled **Tides**"},
        {"create_chapter", {{"title", "Ebb"}, {"book_name", "Tides"}}, "Create a chapter titled **Ebb** in **Tides**"},
        {"create_scene", {{"title", "Dawn"}, {"chapter_name", "Ebb"}}, "Create a scene titled **Dawn** in **Ebb**"},
        {"create_scene", json::object(), "Create a scene in **the chapter**"},
        {"update_scene_synopsis",
         {{"chapter_name", "Ebb"}, {"scene_number", 2}, {"synopsis", "x"}},
         "Update the synopsis of scene 2 in **Ebb**"},
        {"update_scene_synopsis", {{"scene_id", "s1"}}, "Update a scene's synopsis"},
        {"manage_memories", json::object(), "Update the project memories"},
        {"update_location", {{"name", "X"}}, std::nullopt},
        {"read_entity", json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe_tool_proposal({"id", c.tool, c.args}), c.line) << c.tool << " " << c.args.dump();
    }
}

TEST(ToolCatalogue, DefaultAnswerText) {
    const ToolCall a{"1", "create_item", {{"name", "Key"}}};
    const ToolCall b{"2", "update_location", {{"name", "Hall"}}};
    const ToolCall c{"3", "create_location", {{"name", "Hall"}}};
    EXPECT_EQ(default_answer_text({}, ""), "");
    EXPECT_EQ(default_answer_text({a}, "Done."), "Done.");
    // update_location has no proposal line, so nothing is left to say and the answer stays empty.
    EXPECT_EQ(default_answer_text({b}, ""), "");
    // Calls without a line are dropped before the wording is chosen: a and b leave one line and
    // give the single sentence, a and c leave two and give the list.
    EXPECT_EQ(default_answer_text({a, b}, ""),
              "I'd like to Create an item named **Key**. Review the details below and click **Accept** when you're "
              "ready.");
    EXPECT_EQ(default_answer_text({a, c}, ""),
              "I'd like to make the following changes:\n- Create an item named **Key**\n- Create a location named "
              "**Hall**\n\nReview the details below and click **Accept** when you're ready.");
}

TEST(ToolOffering, SetsByProviderAndSituation) {
    Settings s = settings::default_settings();
    ProjectContext with_structure;
    with_structure.structure = "### Chapter 1: One\n";
    const std::optional<ProjectContext> context = with_structure;
    const RouterDecision decision;
    // Turns a missing list into an empty one, so the cases that must offer nothing test the
    // optional itself.
    auto names = [](const std::optional<std::vector<ToolDefinition>>& tools) {
        std::vector<std::string> out;
        if (tools) {
            for (const auto& t : *tools) out.push_back(t.name);
        }
        return out;
    };
    EXPECT_FALSE(select_offered_tools(s, "", context, "hi", decision));
    s.provider_type = ProviderType::Subscription;
    // Still 34 tools below: this switch does not limit the Subscription provider.
    s.openai_read_tools = false;
    EXPECT_EQ(names(select_offered_tools(s, "p", context, "hi", decision)).size(), 34U);
    s.provider_type = ProviderType::None;
    EXPECT_FALSE(select_offered_tools(s, "p", context, "hi", decision));
    s.provider_type = ProviderType::Ollama;
    s.ollama_write_tools = false;
    EXPECT_EQ(names(select_offered_tools(s, "p", context, "hi", decision)).size(), 6U);
    // Without a project context one of the six read tools is held back.
    EXPECT_EQ(names(select_offered_tools(s, "p", std::nullopt, "hi", decision)).size(), 5U);
    s.ollama_read_tools = false;
    EXPECT_FALSE(select_offered_tools(s, "p", context, "hi", decision));
    s.ollama_read_tools = s.ollama_write_tools = true;
    // The selection marker together with the word rewrite, in either case, takes three tools away,
    // write_scene among them: 34 becomes 31. The last check has the word without the marker and
    // keeps all 34.
    const auto rewrite = names(select_offered_tools(s, "p", context, "[SELECTED TEXT] please Rewrite", decision));
    EXPECT_EQ(rewrite.size(), 31U);
    EXPECT_EQ(std::ranges::count(rewrite, "write_scene"), 0);
    EXPECT_EQ(names(select_offered_tools(s, "p", context, "please rewrite it", decision)).size(), 34U);
}

TEST(ToolOffering, ReadCacheKeys) {
    // Entity keys are type and lower-cased name, so character and Mara give character:mara; a
    // missing type leaves the part before the colon empty, and an empty name gives no key. Other
    // readers fill in defaults, as in read_outline:all:default. The two manuscript tools have no
    // key.
    const struct {
        const char* tool;
        json args;
        std::optional<std::string> key;
    } cases[] = {
        {"read_entity", {{"entity_type", "character"}, {"name", "Mara"}}, "character:mara"},
        {"read_entity", {{"name", "ÉLAN"}}, ":élan"},
        {"read_entity", {{"name", ""}}, std::nullopt},
        {"read_outline", json::object(), "read_outline:all:default"},
        {"read_story_bible", {{"scope", "full"}}, "read_story_bible:full:default"},
        {"list_entities", {{"entity_type", 3}}, "list:all"},
        {"read_manuscript", {{"chapter_name", "1"}}, std::nullopt},
        {"search_manuscript", {{"query", "x"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_cache_key(c.tool, c.args), c.key) << c.tool;
}

TEST(ToolOffering, BudgetCountsTurns) {
    Settings s = settings::default_settings();
    s.provider_type = ProviderType::Anthropic;
    s.anthropic_max_read_turns = 3;
    s.anthropic_max_write_turns = 2;
    auto budget = agent_loop_budget(s);
    // The ceiling is the sum of both limits, 3 read turns and 2 write turns.
    EXPECT_EQ(budget.hard_ceiling, 5U);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(budget.begin_iteration());
        budget.count_answer(false);
    }
    // Three answers counted with false used up the reads, so the loop stops at 3 of 5 although no
    // write turn was taken. An unused write allowance does not extend the reads.
    EXPECT_FALSE(budget.begin_iteration());
    EXPECT_EQ(budget.exhausted_text(), "Agentic loop budget exhausted (reads: 3/3, writes: 0/2, total: 3/5)");
    s.provider_type = ProviderType::Subscription;
    // With no read turns allowed, even the first iteration is refused.
    s.openai_max_read_turns = 0;
    auto none = agent_loop_budget(s);
    EXPECT_FALSE(none.begin_iteration());
    EXPECT_EQ(budget_exhausted_notice().size(), 222U);
    // The closing request carries no tools, so the model can only answer in text, and the notice
    // has to be its last message.
    const auto closing = build_closing_request(ChatRequest{.model = "m", .temperature = 0.5F}, s);
    EXPECT_FALSE(closing.tools);
    EXPECT_EQ(closing.max_tokens, 300U);
    EXPECT_EQ(closing.think, false);
    EXPECT_EQ(closing.messages.back().content, budget_exhausted_notice());
}

}  // namespace
}  // namespace tolvan::engine
