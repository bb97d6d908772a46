// Relationship writes: create, update, delete and a new phase.

#include <fmt/format.h>

#include "engine/tool_exec_internal.hpp"

namespace tolvan::engine::tools {

namespace {

// Tells a missing argument from a given one: nullopt means the key is absent or not a string,
// while an empty string still counts as given. The update path needs this to know when to keep the
// stored type.
std::optional<std::string> string_selector(const json& args, std::string_view key) {
    if (!args.is_object()) return std::nullopt;
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string_view arrow(bool bidirectional) { return bidirectional ? "↔" : "→"; }

}  // namespace

// Both characters are resolved first for each tool. Creation then returns early, while update,
// delete and add-phase share one lookup of the existing relationship. Whatever is not one of the
// first three ends in the add-phase code, so callers must pass only relationship tool names.
ToolResult execute_relationship_tool(Connection& conn, std::string_view tool, const json& args) {
    const auto a_name = string_arg(args, "character_a");
    const auto b_name = string_arg(args, "character_b");
    if (a_name.empty() || b_name.empty()) return tool_failure(tool, "Missing character names");
    std::string ids[2];
    const std::string* names[2] = {&a_name, &b_name};
    // Slot 0 stays character_a and slot 1 character_b throughout, which fixes the direction of a
    // one-way relationship. A failure for either name returns before anything is written.
    for (int i = 0; i < 2; ++i) {
        auto found = world::find_character_by_name(conn, *names[i]);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return tool_failure(tool, fmt::format("Character '{}' not found", *names[i]));
        ids[i] = (*found)->id;
    }
    const auto type = string_arg(args, "type");
    const auto label = string_arg(args, "label");

    if (tool == "create_relationship") {
        const auto bidirectional = bool_arg(args, "bidirectional");
        auto created = world::insert_relationship(conn, ids[0], ids[1], type, label, bidirectional);
        if (!created) return tool_failure(tool, database_error(created.error()));
        // When no direction is given, the message shows the two-way arrow. The insert receives the
        // optional itself and so can still see that the argument was absent.
        return success(tool, fmt::format("{} {} {} ({})", a_name, arrow(bidirectional.value_or(true)), b_name, label),
                       "relationship", created->id, label);
    }

    const bool deleting = tool == "delete_relationship";
    // For deletion "type" says which relationship is meant. For update and add-phase "type" is the
    // new value, so the existing row has to be picked by "current_type" instead.
    const auto selector = string_selector(args, deleting ? "type" : "current_type");
    auto match = find_relationship_between(conn, ids[0], ids[1], selector);
    // This error is passed on as it is, unlike the database errors nearby, which are turned into
    // text first.
    if (!match) return tool_failure(tool, match.error());
    if (!*match) {
        if (tool == "add_relationship_phase") {
            return tool_failure(tool, fmt::format("No relationship found between '{}' and '{}'. Create one first "
                                                  "with create_relationship.",
                                                  a_name, b_name));
        }
        if (selector) {
            return tool_failure(
                tool, fmt::format("No {} relationship found between '{}' and '{}'", *selector, a_name, b_name));
        }
        return tool_failure(tool, fmt::format("No relationship found between '{}' and '{}'", a_name, b_name));
    }
    const auto& r = **match;

    if (tool == "update_relationship") {
        // Arguments left out keep the stored values. An empty label also keeps the old one, so
        // this tool cannot clear a label.
        const auto new_type = string_selector(args, "type").value_or(r.type);
        const auto new_label = label.empty() ? r.label : label;
        const auto new_direction = bool_arg(args, "bidirectional").value_or(r.bidirectional);
        if (auto done = world::update_relationship_row(conn, r.id, new_type, new_label, new_direction); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("{} {} {} ({})", a_name, arrow(new_direction), b_name, new_label),
                       "relationship", r.id, new_label);
    }
    if (deleting) {
        if (auto done = world::delete_relationship_row(conn, r.id); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        // r was read before the delete and lives in match, so its type and id can still be
        // reported afterwards.
        return success(tool, fmt::format("Deleted {} relationship between {} and {}", r.type, a_name, b_name),
                       "relationship", r.id);
    }

    // add_relationship_phase: both events are resolved before anything is written.
    std::optional<std::string> events[2];
    // The keys line up with the slots of events. An absent name leaves its slot empty, which means
    // a phase without that boundary; a name that is given but unknown stops the call.
    const char* keys[2] = {"start_event", "end_event"};
    for (int i = 0; i < 2; ++i) {
        const auto event_name = string_arg(args, keys[i]);
        if (event_name.empty()) continue;
        auto found = world::find_event_by_name(conn, event_name);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return tool_failure(tool, fmt::format("Event '{}' not found", event_name));
        events[i] = (*found)->id;
    }
    auto phase = world::append_relationship_phase(conn, r.id, type, label, events[0], events[1]);
    if (!phase) return tool_failure(tool, database_error(phase.error()));
    // Uses the start event's name as returned with the new phase, and adds nothing when the phase
    // has no start event.
    const auto from = phase->start_event_name ? fmt::format(" from {}", *phase->start_event_name) : std::string();
    // The id reported is that of the relationship, not of the phase just added.
    return success(tool, fmt::format("{} ↔ {} now {} ({}){}", a_name, b_name, type, label, from), "relationship", r.id,
                   label);
}

}  // namespace tolvan::engine::tools
