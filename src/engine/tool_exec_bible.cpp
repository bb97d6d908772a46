// Story-bible writes: characters, locations, items, world entries and the
// one-field patch.

#include <fmt/format.h>

#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine::tools {

using world::Character;
using world::Item;
using world::Location;

namespace {

// Reads an optional argument for an update: an empty result from string_arg keeps the stored text.
// With "tall" stored, passing "short" gives "short" and passing "" gives "tall", so this route can
// replace a value but not blank it.
std::string arg_or(const json& args, std::string_view key, const std::string& stored) {
    auto value = string_arg(args, key);
    return value.empty() ? stored : value;
}

// Builds the refusal that a create tool returns when the name already belongs to a filled-in
// entity. Unlike the tool_failure calls here, it carries the kind, id and name of the existing
// row, so the caller can turn to updating that row.
ToolResult conflict(std::string_view tool, std::string message, std::string_view kind, const std::string& id,
                    const std::string& name) {
    ToolResult result;
    result.tool_name = std::string(tool);
    result.success = false;
    result.message = std::move(message);
    result.entity_type = std::string(kind);
    result.entity_id = id;
    result.entity_name = name;
    // This flag tells a name collision apart from other failures, which also have success set to
    // false.
    result.data = json{{"conflict", true}};
    return result;
}

// ---- characters ----

constexpr std::string_view kMissingName = "Missing required field: name";

// The text fields that the create and update tools handle as one block. Role, aliases and name
// stay outside because each caller works them out by its own rule. The declaration order matters:
// profile_from fills the struct by position.
struct CharacterProfile {
    std::string description, appearance, personality, speaking_style, backstory, goals, strengths, weaknesses,
        arc_notes;
};

// Serves both creating and updating. With a stored character, each argument falls back to that
// character's text through arg_or; with a null pointer there is nothing to fall back on, so a
// field without an argument ends up empty.
CharacterProfile profile_from(const json& args, const Character* stored) {
    auto get = [&](std::string_view key, const std::string& current) {
        return stored ? arg_or(args, key, current) : string_arg(args, key);
    };
    static const Character none;
    const auto& c = stored ? *stored : none;
    // Positional initialisation: the order must match the members of CharacterProfile. They are
    // all strings, so two swapped entries would still compile and would store text under the wrong
    // field.
    return {get("description", c.description),       get("appearance", c.appearance), get("personality", c.personality),
            get("speaking_style", c.speaking_style), get("backstory", c.backstory),   get("goals", c.goals),
            get("strengths", c.strengths),           get("weaknesses", c.weaknesses), get("arc_notes", c.arc_notes)};
}

// Unpacks the profile into the long, all-string parameter list of update_character_row in one
// place for create and update. The call takes the whole row, so callers must pass stored values
// for whatever they don't mean to change.
Result<void> write_character(Connection& conn, const std::string& id, const std::string& name,
                             const std::string& aliases, const std::string& role, const CharacterProfile& p) {
    return world::update_character_row(conn, id, name, aliases, role, p.description, p.appearance, p.personality,
                                       p.speaking_style, p.backstory, p.goals, p.strengths, p.weaknesses, p.arc_notes);
}

// Has three outcomes for a valid name: a conflict if the character already has content, a fill-in
// of the existing row if it is still bare, or a new row. The fill-in keeps the existing id.
ToolResult create_character(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_character";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    const auto role_arg = string_arg(args, "role");
    auto found = world::find_character_by_name(conn, name);
    if (found && *found) {
        const auto& c = **found;
        // Only these five fields count as content. A row holding just a role and an appearance
        // still counts as bare, and its appearance survives the fill-in below unless the arguments
        // supply another, because profile_from gets the stored row.
        if (!c.description.empty() || !c.personality.empty() || !c.backstory.empty() || !c.goals.empty() ||
            !c.arc_notes.empty()) {
            return conflict(tool, fmt::format("A character named '{}' already exists with content.", name), "character",
                            c.id, name);
        }
        // A missing role keeps the stored one here, whereas a new character defaults to
        // "supporting". A role that is given goes through normalize_character_role in both cases.
        const auto role = role_arg.empty() ? c.role : normalize_character_role(role_arg);
        if (auto done = write_character(conn, c.id, name, c.aliases, role, profile_from(args, &c)); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Character '{}' already existed — updated with new details", name),
                       "character", c.id, name);
    }
    const auto role = role_arg.empty() ? std::string("supporting") : normalize_character_role(role_arg);
    // A new character takes two writes: the insert sets only name and role, then the row update
    // adds the profile. They share one savepoint because the first without the second would leave
    // a bare character behind.
    return in_savepoint(conn, tool, [&]() -> ToolResult {
        auto created = world::insert_character(conn, name, role);
        if (!created) return tool_failure(tool, database_error(created.error()));
        // "[]" is the text of an empty JSON list, the starting value for aliases. The null pointer
        // makes profile_from read from the arguments alone.
        if (auto done = write_character(conn, created->id, name, "[]", role, profile_from(args, nullptr)); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Created character '{}'", name), "character", created->id, name);
    });
}

// Merges the arguments over the stored row, writes the whole row, then compares old and new values
// to report what changed. An unknown name is a failure here; nothing is created.
ToolResult update_character(Connection& conn, const json& args) {
    constexpr std::string_view tool = "update_character";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    auto found = world::find_character_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return tool_failure(tool, fmt::format("Character '{}' not found", name));
    // A reference into found, which is not read again after the write. It therefore still holds
    // the old values when the comparison below needs them.
    const auto& c = **found;
    const auto new_name = string_arg_or(args, "new_name", c.name);
    const auto role = arg_or(args, "role", c.role);
    const auto p = profile_from(args, &c);
    if (auto done = write_character(conn, c.id, new_name, c.aliases, role, p); !done) {
        return tool_failure(tool, database_error(done.error()));
    }
    // Pairs each reported field name with pointers to its new and old value, so the loop can
    // compare without copying the strings.
    const std::pair<std::string_view, std::pair<const std::string*, const std::string*>> fields[] = {
        {"role", {&role, &c.role}},
        {"description", {&p.description, &c.description}},
        {"appearance", {&p.appearance, &c.appearance}},
        {"personality", {&p.personality, &c.personality}},
        {"speaking_style", {&p.speaking_style, &c.speaking_style}},
        {"backstory", {&p.backstory, &c.backstory}},
        {"goals", {&p.goals, &c.goals}},
        {"strengths", {&p.strengths, &c.strengths}},
        {"weaknesses", {&p.weaknesses, &c.weaknesses}},
        {"arc_notes", {&p.arc_notes, &c.arc_notes}},
    };
    std::vector<std::string> changed;
    for (const auto& [field, values] : fields) {
        // Compares values instead of checking which arguments were sent: passing a goal identical
        // to the stored one does not list "goals". A call that changes goals and backstory reports
        // "backstory, goals", in table order.
        if (*values.first != *values.second) changed.emplace_back(field);
    }
    const auto list = changed.empty() ? std::string("no fields changed") : text::join(changed, ", ");
    return success(tool, fmt::format("Updated '{}' ({})", name, list), "character", c.id, name);
}

// ---- locations ----

struct LocationFields {
    // The location's text fields, filled by position in location_fields, so the order here must
    // match the list there. The parent is left out because it arrives as a name and has to be
    // resolved to an id first.
    std::string location_type, description, mood, sensory, history;
};

// Follows the same scheme as profile_from: a stored location supplies the fallbacks, and a null
// pointer means the arguments alone decide.
LocationFields location_fields(const json& args, const Location* stored) {
    auto get = [&](std::string_view key, const std::string& current) {
        return stored ? arg_or(args, key, current) : string_arg(args, key);
    };
    static const Location none;
    const auto& l = stored ? *stored : none;
    return {get("location_type", l.location_type), get("description", l.description), get("mood", l.mood),
            get("sensory", l.sensory), get("history", l.history)};
}

Result<void> write_location(Connection& conn, const std::string& id, const std::string& name,
                            const std::string& aliases, const std::optional<std::string>& parent,
                            const LocationFields& f) {
    return world::update_location_row(conn, id, name, aliases, parent, f.location_type, f.description, f.mood,
                                      f.sensory, f.history);
}

// Works like create_character: a filled-in location is a conflict, a bare one is completed in
// place, and an unknown name gets a new row. It also has to turn the parent's name into an id
// before writing.
ToolResult create_location(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_location";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    const auto parent_name = string_arg(args, "parent_location");
    auto found = world::find_location_by_name(conn, name);
    if (found && *found) {
        const auto& l = **found;
        // Location type, sensory text and parent don't count as content. A row with only those set
        // is completed, and location_fields keeps the stored type and sensory text where the
        // arguments give none.
        if (!l.description.empty() || !l.mood.empty() || !l.history.empty()) {
            return conflict(tool, fmt::format("A location named '{}' already exists with content.", name), "location",
                            l.id, name);
        }
        auto parent = l.parent_id;
        if (!parent_name.empty()) {
            auto p = world::find_location_by_name(conn, parent_name);
            parent = (p && *p) ? std::optional((*p)->id) : std::nullopt;
        }
        if (auto done = write_location(conn, l.id, name, l.aliases, parent, location_fields(args, &l)); !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Location '{}' already existed — updated with new details", name), "location",
                       l.id, name);
    }
    // Stays empty when no parent is named. The lookup comes before the insert, so a misspelled
    // parent name ends the call with no new location written.
    std::optional<std::string> parent;
    if (!parent_name.empty()) {
        auto p = world::find_location_by_name(conn, parent_name);
        if (!p) return tool_failure(tool, database_error(p.error()));
        if (!*p) return tool_failure(tool, fmt::format("Parent location '{}' not found", parent_name));
        parent = (*p)->id;
    }
    // Insert and row update belong together, as in create_character: insert_location gets only the
    // name, and the parent, aliases and texts follow in the second write.
    return in_savepoint(conn, tool, [&]() -> ToolResult {
        auto created = world::insert_location(conn, name);
        if (!created) return tool_failure(tool, database_error(created.error()));
        if (auto done = write_location(conn, created->id, name, string_arg_or(args, "aliases", "[]"), parent,
                                       location_fields(args, nullptr));
            !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Created location '{}'", name), "location", created->id, name);
    });
}

ToolResult update_location(Connection& conn, const json& args) {
    constexpr std::string_view tool = "update_location";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    auto found = world::find_location_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return tool_failure(tool, fmt::format("Location '{}' not found", name));
    const auto& l = **found;
    // Starts from the stored parent, so leaving out parent_location keeps the location where it
    // is. A name that is given must resolve, otherwise the call fails before anything is written.
    auto parent = l.parent_id;
    if (const auto parent_name = string_arg(args, "parent_location"); !parent_name.empty()) {
        auto p = world::find_location_by_name(conn, parent_name);
        if (!p) return tool_failure(tool, database_error(p.error()));
        if (!*p) return tool_failure(tool, fmt::format("Parent location '{}' not found", parent_name));
        parent = (*p)->id;
    }
    // The name found may be an alias or a prefix of one: only new_name renames.
    const auto new_name = string_arg_or(args, "new_name", l.name);
    if (auto done =
            write_location(conn, l.id, new_name, arg_or(args, "aliases", l.aliases), parent, location_fields(args, &l));
        !done) {
        return tool_failure(tool, database_error(done.error()));
    }
    return success(tool, fmt::format("Updated location '{}'", name), "location", l.id, name);
}

// ---- items ----

ToolResult create_item(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_item";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    // Kept as an optional so that an explicit false differs from an absent argument. Value_or then
    // picks the fallback: the stored flag for an existing item, false for a new one.
    const auto flag = bool_arg(args, "requires_resolution");
    auto found = world::find_item_by_name(conn, name);
    if (found && *found) {
        const auto& i = **found;
        if (!i.description.empty() || !i.provenance.empty() || !i.significance.empty()) {
            return conflict(tool, fmt::format("An item named '{}' already exists with content.", name), "item", i.id,
                            name);
        }
        // The three texts come straight from the arguments, since the check above has shown the
        // stored ones to be empty. The item type was not part of that check, so it needs arg_or to
        // keep a stored value.
        if (auto done = world::update_item_row(conn, i.id, name, arg_or(args, "item_type", i.item_type), "",
                                               string_arg(args, "description"), string_arg(args, "provenance"),
                                               string_arg(args, "significance"), flag.value_or(i.requires_resolution),
                                               std::nullopt, std::nullopt);
            !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Item '{}' already existed — updated with new details", name), "item", i.id,
                       name);
    }
    // The insert creates the item from its name alone and the row update supplies the rest, so
    // both run in one savepoint.
    return in_savepoint(conn, tool, [&]() -> ToolResult {
        auto created = world::insert_item(conn, name);
        if (!created) return tool_failure(tool, database_error(created.error()));
        if (auto done = world::update_item_row(conn, created->id, name, string_arg(args, "item_type"), "",
                                               string_arg(args, "description"), string_arg(args, "provenance"),
                                               string_arg(args, "significance"), flag.value_or(false), std::nullopt,
                                               std::nullopt);
            !done) {
            return tool_failure(tool, database_error(done.error()));
        }
        return success(tool, fmt::format("Created item '{}'", name), "item", created->id, name);
    });
}

ToolResult update_item(Connection& conn, const json& args) {
    constexpr std::string_view tool = "update_item";
    const auto name = string_arg(args, "name");
    if (name.empty()) return tool_failure(tool, kMissingName);
    auto found = world::find_item_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return tool_failure(tool, fmt::format("Item '{}' not found", name));
    const auto& i = **found;
    // The call rewrites the whole row, so the creation date and both scene ids are handed back as
    // stored; this tool takes no arguments for them. The resolution flag changes only if the
    // argument is present, and an explicit false does clear it.
    if (auto done = world::update_item_row(
            conn, i.id, string_arg_or(args, "new_name", i.name), arg_or(args, "item_type", i.item_type), i.created_date,
            arg_or(args, "description", i.description), arg_or(args, "provenance", i.provenance),
            arg_or(args, "significance", i.significance),
            bool_arg(args, "requires_resolution").value_or(i.requires_resolution), i.introduced_in_scene_id,
            i.resolved_in_scene_id);
        !done) {
        return tool_failure(tool, database_error(done.error()));
    }
    return success(tool, fmt::format("Updated item '{}'", name), "item", i.id, name);
}

// ---- world entries ----

ToolResult create_world_entry(Connection& conn, const json& args) {
    constexpr std::string_view tool = "create_world_entry";
    const auto name = string_arg(args, "name");
    const auto category = string_arg(args, "category");
    const auto content = string_arg(args, "content");
    // A world entry needs all three values up front. There is no lookup by name as in the other
    // create tools, so a repeated name goes straight on to insert_world_entry.
    if (name.empty() || category.empty() || content.empty()) {
        return tool_failure(tool, "Missing required fields: name, category, content");
    }
    return in_savepoint(conn, tool, [&]() -> ToolResult {
        auto created = world::insert_world_entry(conn, name, category);
        if (!created) return tool_failure(tool, created.error().display());
        if (auto done = world::update_world_entry_row(conn, created->id, name, category, content, ""); !done) {
            return tool_failure(tool, done.error().display());
        }
        return success(tool, fmt::format("Created world entry '{}'", name), "world_entry", created->id, name);
    });
}

ToolResult update_world_entry(Connection& conn, const json& args) {
    constexpr std::string_view tool = "update_world_entry";
    const auto name = string_arg(args, "name");
    const auto content = string_arg(args, "content");
    // Content is required because it replaces the stored text entirely; adding to it is not
    // offered here. Category is optional and falls back to the stored one.
    if (name.empty() || content.empty()) return tool_failure(tool, "Missing required fields: name, content");
    auto found = world::find_world_entry_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return tool_failure(tool, fmt::format("World entry '{}' not found", name));
    const auto& e = **found;
    // Writes back the stored name and featured image, because the call takes the full row and this
    // tool changes neither.
    if (auto done = world::update_world_entry_row(conn, e.id, e.name, arg_or(args, "category", e.category), content,
                                                  e.featured_image);
        !done) {
        return tool_failure(tool, done.error().display());
    }
    return success(tool, fmt::format("Updated world entry '{}'", name), "world_entry", e.id, e.name);
}

// ---- patch ----

std::string patched_value(const std::string& current, const std::string& action, const std::string& content,
                          const std::string& find, std::string& error, std::string_view name, std::string_view field) {
    // Appending "B" to "A" gives "A", a line break and "B". An empty field takes the content
    // alone, which avoids a stray blank line at the start, or at the end when prepending.
    if (action == "append") return current.empty() ? content : current + "\n" + content;
    if (action == "prepend") return current.empty() ? content : content + "\n" + current;
    if (action == "replace_section" || action == "remove_section") {
        const bool replace = action == "replace_section";
        // An empty search text must be stopped here: std::string::find would match it at position
        // 0, and a replacement would then silently insert at the front. Failures are reported
        // through error, as an empty return value can also be a valid result.
        if (find.empty()) {
            error = fmt::format("{} requires 'find' parameter", action);
            return {};
        }
        // An exact, case-sensitive search that finds the first occurrence only; later copies of
        // the same text stay untouched.
        auto at = current.find(find);
        if (at == std::string::npos) {
            error = fmt::format("Could not find text to {} in {}.{}", replace ? "replace" : "remove", name, field);
            return {};
        }
        auto out = current;
        out.replace(at, find.size(), replace ? content : std::string());
        // Cutting text out can leave loose space at the ends: removing "Scarred." from "Tall.
        // Scarred." leaves "Tall. ", which is trimmed to "Tall.". A replacement is returned
        // exactly as spliced.
        return replace ? out : std::string(trim(out));
    }
    error = fmt::format("Invalid action: {}. Use append, prepend, replace_section, or remove_section", action);
    return {};
}

// Edits one text field in place: load the row, change a copy in memory, write the whole copy back.
// The three kinds differ only in their lookup, field table and write call; the patch lambda does
// the rest.
ToolResult patch_entity(Connection& conn, const json& args) {
    constexpr std::string_view tool = "patch_entity";
    const auto type = string_arg(args, "entity_type");
    const auto name = string_arg(args, "name");
    const auto field = string_arg(args, "field");
    const auto action = string_arg(args, "action");
    if (type.empty() || name.empty() || field.empty() || action.empty()) {
        return tool_failure(tool, "Missing required fields: entity_type, name, field, action");
    }
    // The code further down relies on this check: after the character and location branches,
    // whatever is left is treated as an item.
    if (type != "character" && type != "location" && type != "item") {
        return tool_failure(tool, fmt::format("Invalid entity_type: {}", type));
    }
    const auto content = string_arg(args, "content");
    const auto find = string_arg(args, "find");
    std::string error;
    auto done_message = fmt::format("Patched {}.{} ({} on '{}')", type, field, action, name);

    // Every patchable field of the kind, by name, so the row is written back whole.
    auto patch = [&](auto& fields, const std::string& id, auto write) -> ToolResult {
        // Stays null if the table lacks the requested field, which is how a wrong field name is
        // caught before any edit.
        std::string* target = nullptr;
        for (auto& [key, value] : fields) {
            if (key == field) target = value;
        }
        if (!target) return tool_failure(tool, fmt::format("Invalid field '{}' for {}", field, type));
        auto next = patched_value(*target, action, content, find, error, name, field);
        // Must come before the assignment and the write. On an error next is empty, and storing it
        // would wipe the field.
        if (!error.empty()) return tool_failure(tool, error);
        *target = std::move(next);
        if (auto done = write(); !done) return tool_failure(tool, database_error(done.error()));
        return success(tool, done_message, type, id, name);
    };

    if (type == "character") {
        auto found = world::find_character_by_name(conn, name);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return tool_failure(tool, fmt::format("Character '{}' not found", name));
        auto c = **found;
        // Also the list of what may be patched. Name, aliases and role are missing, so asking for
        // "role" ends in the invalid-field message; the update tool handles role and renaming.
        std::pair<std::string_view, std::string*> fields[] = {
            {"description", &c.description},       {"appearance", &c.appearance}, {"personality", &c.personality},
            {"speaking_style", &c.speaking_style}, {"backstory", &c.backstory},   {"goals", &c.goals},
            {"strengths", &c.strengths},           {"weaknesses", &c.weaknesses}, {"arc_notes", &c.arc_notes}};
        return patch(fields, c.id, [&] {
            return world::update_character_row(conn, c.id, c.name, c.aliases, c.role, c.description, c.appearance,
                                               c.personality, c.speaking_style, c.backstory, c.goals, c.strengths,
                                               c.weaknesses, c.arc_notes);
        });
    }
    if (type == "location") {
        auto found = world::find_location_by_name(conn, name);
        if (!found) return tool_failure(tool, database_error(found.error()));
        if (!*found) return tool_failure(tool, fmt::format("Location '{}' not found", name));
        auto l = **found;
        // The location type and the parent are not patchable; they change through update_location,
        // which can resolve a parent's name to an id.
        std::pair<std::string_view, std::string*> fields[] = {
            {"description", &l.description}, {"mood", &l.mood}, {"sensory", &l.sensory}, {"history", &l.history}};
        return patch(fields, l.id, [&] {
            return world::update_location_row(conn, l.id, l.name, l.aliases, l.parent_id, l.location_type,
                                              l.description, l.mood, l.sensory, l.history);
        });
    }
    auto found = world::find_item_by_name(conn, name);
    if (!found) return tool_failure(tool, database_error(found.error()));
    if (!*found) return tool_failure(tool, fmt::format("Item '{}' not found", name));
    auto i = **found;
    std::pair<std::string_view, std::string*> fields[] = {
        {"description", &i.description}, {"provenance", &i.provenance}, {"significance", &i.significance}};
    return patch(fields, i.id, [&] {
        return world::update_item_row(conn, i.id, i.name, i.item_type, i.created_date, i.description, i.provenance,
                                      i.significance, i.requires_resolution, i.introduced_in_scene_id,
                                      i.resolved_in_scene_id);
    });
}

}  // namespace

// Maps free-form role text to a role name. It tries the known roles first, then a few telling
// words, and ends at "supporting", so unrecognised text still gives a usable role instead of an
// error.
std::string normalize_character_role(std::string_view role) {
    const auto lowered = text::lower(role);
    for (auto r : world::CHARACTER_ROLES) {
        // A prefix match, so extra words after a known role are dropped. The text is lowercased
        // beforehand, which makes the match independent of the caller's capitals.
        if (lowered.starts_with(r)) return std::string(r);
    }
    // Substring tests, reached only when no known role starts the text. "The Heroine" contains
    // "hero" and so becomes "protagonist".
    if (text::contains(lowered, "main") || text::contains(lowered, "lead") || text::contains(lowered, "hero")) {
        return "protagonist";
    }
    if (text::contains(lowered, "villain")) return "antagonist";
    return "supporting";
}

// Picks the handler by exact tool name. Each handler checks its own arguments and reports problems
// in its ToolResult.
ToolResult execute_bible_tool(Connection& conn, std::string_view name, const json& args) {
    if (name == "create_character") return create_character(conn, args);
    if (name == "update_character") return update_character(conn, args);
    if (name == "create_location") return create_location(conn, args);
    if (name == "update_location") return update_location(conn, args);
    if (name == "create_item") return create_item(conn, args);
    if (name == "update_item") return update_item(conn, args);
    if (name == "create_world_entry") return create_world_entry(conn, args);
    if (name == "update_world_entry") return update_world_entry(conn, args);
    // Patching is the fallthrough, with no name comparison of its own. Callers must pass only
    // names that belong to this group, and a new tool needs its line above this one.
    return patch_entity(conn, args);
}

}  // namespace tolvan::engine::tools
