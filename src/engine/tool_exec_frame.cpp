// The frame every tool call runs in: the result record, argument readers,
// failure cleaning and the dispatch of write tools by name.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "engine/tool_table.hpp"
#include "util/regex.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

using namespace tools;

// Carries a tool call from its arguments to a ToolResult, and the result to JSON. Both
// execute_write_tool and execute_accepted_tool build a ToolContext and hand it to dispatch_write,
// which finds the tool in the table, refuses texts that are too long or hold a NUL, and only then
// runs the tool's write function. The accepting path also passes on the original prose and the
// caller's file batch. The argument readers don't report errors: a missing value or one of the
// wrong type becomes an empty value, a fallback or none. Failures built by tool_failure are
// cleaned of ids and technical prefixes.
json serialize_tool_result(const ToolResult& result) {
    auto optional_text = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    json out = json::object();
    // Absent fields are written as null instead of being left out, so the object has the same keys
    // for success and failure.
    out["data"] = result.data ? *result.data : json(nullptr);
    out["entity_id"] = optional_text(result.entity_id);
    out["entity_name"] = optional_text(result.entity_name);
    out["entity_type"] = optional_text(result.entity_type);
    out["message"] = result.message;
    out["success"] = result.success;
    out["tool_name"] = result.tool_name;
    return sorted_keys(out);
}

ToolResult tool_failure(std::string_view tool_name, std::string_view message) {
    // Compiled once, on the first failure, and kept. If a pattern doesn't compile, its cleaning
    // step is skipped and the message still goes out.
    static const auto id_suffix = Regex::compile(R"(\s*\(id:\s*[0-9a-f-]+\))");
    static const auto uuid = Regex::compile("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::string_view text = message;
    // The order of the two tests matters: "Database error: Invalid project: no title" loses both
    // prefixes and becomes "no title". The counts 16 and 17 are the lengths of the literals, with
    // the space at the end, and must change with them.
    if (text.starts_with("Database error: ")) text.remove_prefix(16);
    if (text.starts_with("Invalid project: ")) text.remove_prefix(17);
    std::string cleaned(text);
    // Must run before the bare ids are removed. Taking the id out of "Not found (id: ...)" first
    // would leave "(id: )", which this pattern no longer matches because it needs at least one
    // character after the colon.
    if (id_suffix) cleaned = id_suffix->remove_all(cleaned);
    if (uuid) cleaned = uuid->remove_all(cleaned);
    ToolResult result;
    result.tool_name = std::string(tool_name);
    result.success = false;
    // Trimmed last, because removing an id at the end of a message can leave a space behind.
    result.message = std::string(trim(cleaned));
    return result;
}

std::string string_arg(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return {};
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

// An empty string counts as missing here, so the fallback also replaces an argument that was sent
// as "".
std::string string_arg_or(const json& arguments, std::string_view key, std::string_view fallback) {
    auto value = string_arg(arguments, key);
    return value.empty() ? std::string(fallback) : value;
}

namespace tools {

// Order and duplicates are kept: ["a", 3, "a"] gives "a", "a". Callers that need each id once can
// build the list with add_unique.
std::vector<std::string> string_elements(const json& arguments, std::string_view key) {
    std::vector<std::string> out;
    if (!arguments.is_object()) return out;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_array()) return out;
    for (const auto& v : *found) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

void add_unique(std::vector<std::string>& ids, const std::string& id) {
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

ToolResult success(std::string_view tool, std::string message) {
    ToolResult result;
    result.tool_name = std::string(tool);
    result.success = true;
    result.message = std::move(message);
    return result;
}

ToolResult success(std::string_view tool, std::string message, std::string_view entity_type,
                   std::optional<std::string> entity_id, std::optional<std::string> entity_name) {
    auto result = success(tool, std::move(message));
    result.entity_type = std::string(entity_type);
    result.entity_id = std::move(entity_id);
    result.entity_name = std::move(entity_name);
    return result;
}

// tool_failure strips this same prefix again, so the two literals must stay equal.
std::string database_error(const AppError& error) { return "Database error: " + error.display(); }

std::optional<std::int64_t> integer_arg(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end()) return std::nullopt;
    // The JSON library counts unsigned numbers as integers too, so they are kept out here and
    // checked for range below. A number such as 3.0 is a float and reads as none.
    if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
    if (found->is_number_unsigned()) {
        auto v = found->get<std::uint64_t>();
        // 9223372036854775807 passes, while 9223372036854775808 gives none instead of wrapping to
        // a negative number.
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(v);
        }
    }
    return std::nullopt;
}

// A missing argument and a real 0 look the same here; use integer_arg where the difference
// matters.
std::int64_t int_arg(const json& arguments, std::string_view key) { return integer_arg(arguments, key).value_or(0); }

// None is distinct from false, so a caller can choose its own default. The string "true" is not a
// boolean and gives none.
std::optional<bool> bool_arg(const json& arguments, std::string_view key) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

std::vector<Scene> chapter_scenes(const std::vector<Scene>& all, const std::string& chapter_id) {
    std::vector<Scene> out;
    for (const auto& s : all) {
        if (s.chapter_id == chapter_id) out.push_back(s);
    }
    // Stable, so scenes with the same sort_order stay in the order of the input list.
    std::stable_sort(out.begin(), out.end(),
                     [](const Scene& a, const Scene& b) { return a.sort_order < b.sort_order; });
    return out;
}

// The live scenes of one chapter, read by its id rather than filtered from
// every scene of the project.
Result<std::vector<Scene>> list_chapter_scenes(Connection& conn, const std::string& chapter_id) {
    return conn.query_all(
        "SELECT id, chapter_id, sort_order, status, synopsis, outline_notes, pov_character_id, location_id, "
        "event_id, event_position, scene_type, character_ids, item_ids, tags, word_count, manuscript_path, "
        "synopsis_stale FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL ORDER BY sort_order",
        [](const store::Row& r) {
            // The numbers follow the SELECT list, from 0 for id to 16 for synopsis_stale. A column
            // added in the middle shifts each index after it.
            Scene s;
            s.id = r.text(0);
            s.chapter_id = r.text(1);
            s.sort_order = r.int32(2);
            s.status = r.text(3);
            s.synopsis = r.text(4);
            s.outline_notes = r.text(5);
            s.pov_character_id = r.optional_text(6);
            s.location_id = r.optional_text(7);
            s.event_id = r.optional_text(8);
            s.event_position = r.text(9);
            s.scene_type = r.text(10);
            s.character_ids = r.text(11);
            s.item_ids = r.text(12);
            s.tags = r.text(13);
            s.word_count = r.int32(14);
            s.manuscript_path = r.text(15);
            s.synopsis_stale = r.boolean(16);
            return s;
        },
        chapter_id);
}

}  // namespace tools

namespace {

// The argument holding a text with a NUL, if any: a name with one would be
// stored whole but cut short wherever it is passed on as a C string.
std::optional<std::string> argument_with_nul(const json& value, std::string_view key) {
    // Reports the nearest object key. A bad name inside an element of "operations" is reported as
    // "name", while a bad string directly in a "tags" array is reported as "tags", because array
    // elements inherit the key of their array.
    if (value.is_string()) {
        if (value.get_ref<const std::string&>().find('\0') != std::string::npos) return std::string(key);
    } else if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            if (auto found = argument_with_nul(member, name)) return found;
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            if (auto found = argument_with_nul(element, key)) return found;
        }
    }
    return std::nullopt;
}

ToolResult dispatch_write(Connection& conn, const providers::ToolCall& call, const ToolContext& ctx) {
    const auto* tool = find_tool_spec(call.name);
    // A tool that is in the table but has no write function gets the same answer as a name that
    // isn't there, so read tools can't be run through this path.
    if (!tool || !tool->write) return tool_failure(call.name, fmt::format("Unknown tool: {}", call.name));
    // Both checks on the arguments come before the tool's function, so a refusal leaves the
    // database untouched.
    if (auto refusal = refuse_oversized_text(call)) return std::move(*refusal);
    const auto& args = call.arguments;
    if (auto key = argument_with_nul(args, "arguments")) {
        return tool_failure(call.name, fmt::format("Invalid {}: a text may not contain a NUL character", *key));
    }
    return tool->write(conn, tool->name, args, ctx);
}

// The argument under which the first version of the prose travels. execute_accepted_tool reads it
// and strip_hidden_arguments removes it, both through this constant.
constexpr std::string_view kOriginalContent = "_original_content";

}  // namespace

std::optional<ToolResult> refuse_oversized_text(const providers::ToolCall& call) {
    // Walked with a stack: a model's arguments may nest deeper than a call stack should.
    std::vector<std::pair<std::string_view, const json*>> pending{{"arguments", &call.arguments}};
    while (!pending.empty()) {
        // Copied, not referenced, because pop_back destroys the entry.
        const auto [key, value] = pending.back();
        pending.pop_back();
        if (value->is_string()) {
            // Counts bytes, not characters, so "é" in UTF-8 counts as 2. A text of exactly
            // kMaxToolTextBytes is accepted.
            const auto size = value->get_ref<const std::string&>().size();
            if (size <= kMaxToolTextBytes) continue;
            return tool_failure(call.name,
                                fmt::format("Refused: the text of {} is {} bytes long, more than the {} bytes it may "
                                            "hold. Nothing was changed; send a shorter text.",
                                            key, size, kMaxToolTextBytes));
        }
        if (value->is_object()) {
            // The last entry pushed is looked at first, so with several texts over the limit the
            // message names the one reached first, not the first in the object.
            for (const auto& [name, member] : value->items()) pending.emplace_back(name, &member);
        } else if (value->is_array()) {
            for (const auto& element : *value) pending.emplace_back(key, &element);
        }
    }
    return std::nullopt;
}

// Does nothing when the key is absent or the arguments aren't an object.
void strip_hidden_arguments(json& arguments) {
    if (arguments.is_object()) arguments.erase(std::string(kOriginalContent));
}

ToolResult execute_write_tool(Connection& conn, const providers::ToolCall& call,
                              const std::optional<std::string>& book_id, const std::optional<std::string>& chapter_id,
                              const std::optional<std::filesystem::path>& working_dir) {
    // The original content stays none even if the arguments hold it, and no file batch is set.
    return dispatch_write(conn, call, ToolContext{book_id, chapter_id, working_dir, std::nullopt});
}

ToolResult execute_accepted_tool(Connection& conn, const providers::ToolCall& call,
                                 const std::optional<std::string>& book_id,
                                 const std::optional<std::string>& chapter_id,
                                 const std::optional<std::filesystem::path>& working_dir, store::FileBatch* files) {
    ToolContext ctx{book_id, chapter_id, working_dir, std::nullopt, files};
    if (call.arguments.is_object()) {
        // A value that isn't a string is ignored and leaves original_content empty. The key stays
        // in the arguments, so its text is also held to the size limit and the NUL check in
        // dispatch_write.
        if (auto found = call.arguments.find(kOriginalContent); found != call.arguments.end() && found->is_string()) {
            ctx.original_content = found->get<std::string>();
        }
    }
    return dispatch_write(conn, call, ctx);
}

}  // namespace tolvan::engine
