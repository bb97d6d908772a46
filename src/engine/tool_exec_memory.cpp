// The project-memory tool: add, update and delete short durable facts, one
// report line per action.

#include <fmt/format.h>

#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "store/project_memories.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::engine::tools {

using store::count_project_memories;
using store::delete_project_memory_row;
using store::find_duplicate_memory;
using store::insert_project_memory;
using store::remember_project_memory;
using store::Remembered;
using store::update_project_memory_row;

namespace {

// The store's limit, signed like the counts it is compared with.
constexpr auto kMemoryLimit = static_cast<std::int32_t>(store::kMemoryLimit);

// Every outcome, failures included, comes back as a line of text, so one bad action does not stop
// those after it.
std::string action_line(Connection& conn, const json& action) {
    const auto kind = string_arg(action, "action");
    const auto content = memory_content_cut(trim(string_arg(action, "content")));
    const auto match_text = std::string(trim(string_arg(action, "match_text")));
    const auto category = string_arg_or(action, "category", "note");
    // The lookup text for update and delete. Without a match_text the content itself is used,
    // already shortened by memory_content_cut.
    const auto target = match_text.empty() ? content : match_text;

    // Only a delete may come without content, and then it needs a match_text. The test stands
    // before the choice of action, so an unknown action without content is reported as skipped
    // too.
    if (content.empty() && (kind != "delete" || target.empty())) {
        return fmt::format("Skipped {} — empty content", kind);
    }
    if (kind == "add") {
        // A repeat updates the stored memory (keeping a fuller wording it
        // already holds); a new one is added while there is room.
        auto count = count_project_memories(conn);
        // A failed count is taken as zero and does not end the action by itself.
        const auto n = count ? *count : 0;
        auto remembered = remember_project_memory(conn, category, content, std::nullopt, n, kMemoryLimit);
        if (!remembered) return fmt::format("Failed to add: {}", remembered.error().display());
        // An updated memory and one kept in its longer wording share a message, since neither adds
        // a row.
        switch (*remembered) {
            case Remembered::Updated:
            case Remembered::KeptLonger: return "Updated existing similar memory instead of adding duplicate";
            case Remembered::LimitReached: return fmt::format("Memory limit reached ({}/{})", n, kMemoryLimit);
            case Remembered::Added:
            case Remembered::Skipped: break;
        }
        return fmt::format("Added: {}", content);
    }
    // Two layers are checked here: a failed search is an error, while an empty result leads to
    // adding the content as a new memory.
    if (kind == "update") {
        auto match = find_duplicate_memory(conn, target);
        if (!match) return fmt::format("Search failed: {}", match.error().display());
        if (*match) {
            if (auto done = update_project_memory_row(conn, (*match)->id, category, content); !done) {
                return fmt::format("Failed to update: {}", done.error().display());
            }
            return fmt::format("Updated: {}", content);
        }
        // The limit matters only on this path, because changing a matched row adds none. If the
        // count fails, the insert is still tried and reports its own error.
        if (auto count = count_project_memories(conn); count && *count >= kMemoryLimit) {
            return "No match found to update and memory limit reached";
        }
        if (auto added = insert_project_memory(conn, new_uuid(), category, content, std::nullopt); !added) {
            return fmt::format("Failed to add: {}", added.error().display());
        }
        return fmt::format("No match found to update — added as new: {}", content);
    }
    // At most one memory is removed per action, the one that the search returns for the target.
    if (kind == "delete") {
        auto match = find_duplicate_memory(conn, target);
        if (!match) return fmt::format("Search failed: {}", match.error().display());
        if (!*match) return fmt::format("No matching memory found for: {}", target);
        if (auto done = delete_project_memory_row(conn, (*match)->id); !done) {
            return fmt::format("Failed to delete: {}", done.error().display());
        }
        return fmt::format("Deleted memory matching: {}", target);
    }
    return fmt::format("Unknown action: {}", kind);
}

}  // namespace

// Shortens at a natural stop within the first 200 bytes. The last period followed by a space wins,
// even over a later semicolon: with ". " at 40 and ";" at 180, 41 bytes remain. The period is
// kept, the semicolon is dropped, and with neither the plain cut stands.
std::string memory_content_cut(std::string_view content) {
    if (content.size() <= 200) return std::string(content);
    auto prefix = cut_utf8(content, 200);
    if (auto stop = prefix.rfind(". "); stop != std::string_view::npos) return std::string(prefix.substr(0, stop + 1));
    if (auto semi = prefix.rfind(';'); semi != std::string_view::npos) return std::string(prefix.substr(0, semi));
    return std::string(prefix);
}

// The actions run in order, so a later one sees what earlier ones stored. The call counts as a
// success even when lines report failures, and an empty array succeeds with empty text.
ToolResult execute_manage_memories(Connection& conn, const json& args) {
    constexpr std::string_view tool = "manage_memories";
    const json* actions = nullptr;
    if (args.is_object()) {
        if (auto found = args.find("actions"); found != args.end() && found->is_array()) actions = &*found;
    }
    if (!actions) return tool_failure(tool, "Missing required field: actions");
    std::vector<std::string> lines;
    for (const auto& action : *actions) lines.push_back(action_line(conn, action));
    return success(tool, text::join(lines, "\n"));
}

}  // namespace tolvan::engine::tools
