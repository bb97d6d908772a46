/*
 * Writes the accepted characters, locations, items, events and relationships of an import into the
 * project database, then links them to scenes. The order matters: each group of inserts fills a
 * map from lower-cased name to new id, and relationships, phases and scenes find their targets
 * through those maps. Names that resolve to nothing are skipped rather than treated as errors.
 * Everything runs between opening a transaction and committing it, so an early error return never
 * reaches the commit.
 */
#include "import/finalise.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "import/steps_internal.hpp"
#include "import/text_util.hpp"
#include "store/database.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::importer {

// Looks the logger up by name, so messages from here share one channel with other users of that
// name.
std::shared_ptr<spdlog::logger> import_log() { return logging::get("app_lib::commands_import"); }

// Reads the connection's last error at the time of the call, so call it straight after the failed
// statement, before running another on the same connection.
AppError row_error(const store::Connection& conn, std::string_view what) {
    return AppError::invalid(fmt::format("Failed to {}: {}", what, conn.last_error()));
}

namespace {

// Lower-case, because callers lower the type before comparing. "custom" is itself in the list, so
// an explicit custom type keeps its label unchanged.
constexpr std::array<std::string_view, 17> kRelationshipTypes{
    "sibling",     "romantic", "spouse", "mentor",  "rival",      "ally",     "friend", "parent", "child",
    "grandparent", "suspect",  "victim", "witness", "accomplice", "employer", "enemy",  "custom"};
// Types that hold equally in both directions. The others, such as parent or mentor, read from
// character a to character b, so swapping the two would change the meaning.
constexpr std::array<std::string_view, 7> kMutualTypes{"ally",   "rival",   "enemy",   "spouse",
                                                       "friend", "sibling", "romantic"};
// Must stay in step with the roles named in the characters prompt; normalise_role turns anything
// else into "supporting".
constexpr std::array<std::string_view, 6> kRoles{"protagonist", "antagonist", "foil",
                                                 "supporting",  "minor",      "mentioned"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& values, std::string_view value) {
    for (const auto v : values) {
        if (v == value) return true;
    }
    return false;
}

using Lookup = std::unordered_map<std::string, std::string>;

// Lowers the name exactly as the code filling the maps does, so "ANNA" finds an entry stored for
// "Anna". The match is on the whole name: no trimming and no partial match, unlike names_match in
// merge.cpp.
std::optional<std::string> find_entity_id(const Lookup& lookup, std::string_view name) {
    const auto found = lookup.find(to_lower_full(name));
    if (found == lookup.end()) return std::nullopt;
    return found->second;
}

// Dumping throws when a string is not valid UTF-8; the list is then stored as an empty array, and
// the import goes on.
std::string strings_to_json(const std::vector<std::string>& values) {
    try {
        return json(values).dump();
    } catch (const json::exception&) {
        return "[]";
    }
}

// A failed query and a project without timelines both give nullopt, and the caller then writes no
// events.
std::optional<std::string> first_timeline(store::Connection& conn) {
    auto id = conn.query_optional("SELECT id FROM timelines ORDER BY sort_order LIMIT 1",
                                  [](const store::Row& r) { return r.text(0); });
    if (!id || !*id) return std::nullopt;
    return **id;
}

// Returns at the first failed entity insert, leaving earlier rows to the caller's transaction. The
// counts cover rows written, so skipped relationships are not included.
Result<FinaliseResult> write_entities(store::Connection& conn, const FinaliseInput& in) {
    FinaliseResult result;
    const auto timeline = first_timeline(conn);

    Lookup characters;
    for (const auto& c : in.characters) {
        const std::string id = new_uuid();
        const std::string role = normalise_role(c.role);
        // An empty role becomes "supporting" without a warning. Any other change is logged, even
        // one of case alone: "Hero" is written as "supporting", "Foil" as "foil".
        if (!c.role.empty() && role != c.role) {
            import_log()->warn("Character '{}' has the role '{}', written as '{}'", c.name, c.role, role);
        }
        if (!conn.execute("INSERT INTO characters (id, name, aliases, role, description, personality, appearance) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                          id, c.name, strings_to_json(c.aliases), role, c.description, c.personality, c.appearance)) {
            return fail(row_error(conn, "insert character"));
        }
        // Names and aliases share one map and later entries overwrite earlier ones. If two
        // characters both go by "Captain", the name leads to the one inserted last.
        characters[to_lower_full(c.name)] = id;
        for (const auto& alias : c.aliases) characters[to_lower_full(alias)] = id;
        ++result.characters_added;
    }
    Lookup locations;
    for (const auto& l : in.locations) {
        const std::string id = new_uuid();
        if (!conn.execute("INSERT INTO locations (id, name, location_type, description) VALUES (?1, ?2, ?3, ?4)", id,
                          l.name, l.location_type, l.description)) {
            return fail(row_error(conn, "insert location"));
        }
        locations[to_lower_full(l.name)] = id;
        ++result.locations_added;
    }
    Lookup items;
    for (const auto& i : in.items) {
        const std::string id = new_uuid();
        if (!conn.execute(
                "INSERT INTO items (id, name, item_type, description, significance) VALUES (?1, ?2, ?3, ?4, ?5)", id,
                i.name, i.item_type, i.description, i.significance)) {
            return fail(row_error(conn, "insert item"));
        }
        items[to_lower_full(i.name)] = id;
        ++result.items_added;
    }
    // With no accepted events the existing ones stay. Deleting comes before inserting, since the
    // reverse order would remove the new rows too.
    if (timeline && !in.events.empty()) {
        // The timeline's seeded events give way to the book's own.
        (void)conn.execute("DELETE FROM events WHERE timeline_id = ?1", *timeline);
        for (std::size_t i = 0; i < in.events.size(); ++i) {
            if (!conn.execute("INSERT INTO events (id, timeline_id, name, description, sort_order) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)",
                              new_uuid(), *timeline, in.events[i].name, in.events[i].description,
                              static_cast<std::int64_t>(i))) {
                return fail(row_error(conn, "insert event"));
            }
            ++result.events_added;
        }
    }
    // Read back from the table rather than collected during the inserts, so a relationship's
    // trigger can also name an event that was already there.
    Lookup events;
    if (auto stmt = conn.prepare("SELECT id, name FROM events")) {
        while (true) {
            auto more = stmt->step();
            if (!more || !*more) break;
            const auto row = stmt->row();
            events[to_lower_full(row.text(1))] = row.text(0);
        }
    }

    for (const auto& r : in.relationships) {
        const auto a = find_entity_id(characters, r.character_a);
        const auto b = find_entity_id(characters, r.character_b);
        // Both ends must be known characters, by name or alias; otherwise the relationship is left
        // out and not counted.
        if (!a || !b) continue;
        const std::string id = new_uuid();
        const std::string lowered = to_lower_full(r.relationship_type);
        std::string type = "custom";
        std::string label = r.label;
        // An unlisted type survives in the label. "Cousin" without a label gives custom with
        // "Cousin"; with the label "by marriage" it gives "by marriage (Cousin)". "Sibling" is
        // listed and becomes "sibling", label untouched.
        if (one_of(kRelationshipTypes, lowered)) {
            type = lowered;
        } else if (r.label.empty()) {
            label = r.relationship_type;
        } else {
            label = fmt::format("{} ({})", r.label, r.relationship_type);
        }
        const int bidirectional = one_of(kMutualTypes, type) ? 1 : 0;
        if (!conn.execute("INSERT INTO relationships (id, character_a_id, character_b_id, type, label, bidirectional) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                          id, *a, *b, type, label, bidirectional)) {
            return fail(row_error(conn, "insert relationship"));
        }
        // Gives the event that triggers a change, or nullopt past the last change or when no event
        // has that name. The range check is what allows the loop below to ask for i + 1.
        const auto event_of = [&](std::size_t change) -> std::optional<std::string> {
            if (change >= r.changes.size()) return std::nullopt;
            return find_entity_id(events, r.changes[change].trigger);
        };
        // The opening phase holds the relationship's original type and ends at the first change;
        // with no changes it has no end event.
        if (!conn.execute(
                "INSERT INTO relationship_phases (id, relationship_id, type, label, end_event_id, sort_order) "
                "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
                new_uuid(), id, type, label, event_of(0))) {
            return fail(row_error(conn, "insert relationship phase"));
        }
        // Each change opens a phase that lasts until the next one, so n changes give n + 1 phases.
        // With two changes, phase 0 ends at trigger 0, phase 1 runs from trigger 0 to trigger 1,
        // and phase 2 starts at trigger 1 with no end.
        for (std::size_t i = 0; i < r.changes.size(); ++i) {
            const std::string change_type = to_lower_full(r.changes[i].new_type);
            if (!conn.execute("INSERT INTO relationship_phases (id, relationship_id, type, label, start_event_id, "
                              "end_event_id, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                              new_uuid(), id, one_of(kRelationshipTypes, change_type) ? change_type : "custom",
                              r.changes[i].new_label, event_of(i), event_of(i + 1), static_cast<std::int64_t>(i + 1))) {
                return fail(row_error(conn, "insert relationship phase"));
            }
        }
        ++result.relationships_added;
    }

    // Without chapter entities the scenes are left as they are.
    if (!in.chapter_entities) return result;
    // The protagonist that may become a scene's point of view.
    std::optional<std::string> protagonist;
    for (const auto& c : in.characters) {
        if (c.role == "protagonist") {
            protagonist = find_entity_id(characters, c.name);
            break;
        }
    }
    for (const auto& entry : *in.chapter_entities) {
        // The chapter_index-th imported chapter: regular chapters of the
        // first book in order, the numbering the import itself wrote.
        auto chapter = conn.query_optional(
            "SELECT c.id FROM chapters c JOIN books b ON c.book_id = b.id WHERE c.chapter_type != 'front_matter' "
            "ORDER BY b.sort_order, b.rowid, c.sort_order, c.rowid LIMIT 1 OFFSET ?1",
            [](const store::Row& row) { return row.text(0); },
            static_cast<std::int64_t>(std::min<std::uint64_t>(entry.chapter_index, INT64_MAX)));
        // An index past the last chapter finds no row, and its entry is skipped.
        if (!chapter || !*chapter) continue;
        std::vector<std::string> character_ids;
        for (const auto& name : entry.character_names) {
            if (auto id = find_entity_id(characters, name)) character_ids.push_back(*id);
        }
        std::vector<std::string> item_ids;
        for (const auto& name : entry.item_names) {
            if (auto id = find_entity_id(items, name)) item_ids.push_back(*id);
        }
        // A scene holds one location, so the first name that resolves wins and the rest are
        // ignored.
        std::optional<std::string> location;
        for (const auto& name : entry.location_names) {
            if ((location = find_entity_id(locations, name))) break;
        }
        auto scenes =
            conn.prepare("SELECT id FROM scenes WHERE chapter_id = ?1 AND deleted_at IS NULL ORDER BY sort_order");
        if (!scenes) return fail(row_error(conn, "query scenes"));
        if (!scenes->bind_all(**chapter)) return fail(row_error(conn, "read scenes"));
        // All ids are collected before the updates below, so the query is not still walking the
        // scenes table while its rows change.
        std::vector<std::string> scene_ids;
        while (true) {
            auto more = scenes->step();
            if (!more) return fail(row_error(conn, "read scenes"));
            if (!*more) break;
            scene_ids.push_back(scenes->row().text(0));
        }
        std::optional<std::string> pov;
        // The protagonist becomes the point of view only in chapters whose own list includes them.
        if (protagonist && std::ranges::find(character_ids, *protagonist) != character_ids.end()) pov = protagonist;
        const std::string characters_text = strings_to_json(character_ids);
        const std::string items_text = strings_to_json(item_ids);
        // Every scene of the chapter gets the same lists, replacing what it had. The location is
        // replaced only when one was found, and a point of view already set is kept.
        for (const auto& scene : scene_ids) {
            (void)conn.execute("UPDATE scenes SET character_ids = ?2, item_ids = ?3 WHERE id = ?1", scene,
                               characters_text, items_text);
            if (location) (void)conn.execute("UPDATE scenes SET location_id = ?2 WHERE id = ?1", scene, *location);
            if (pov) {
                (void)conn.execute(
                    "UPDATE scenes SET pov_character_id = ?2 WHERE id = ?1 AND "
                    "(pov_character_id IS NULL OR pov_character_id = '')",
                    scene, *pov);
            }
        }
    }
    return result;
}

}  // namespace

// Trimming and lowering come first, so " Antagonist " gives "antagonist"; an empty role gives
// "supporting".
std::string normalise_role(std::string_view role) {
    const std::string lowered = to_lower_full(trim(role));
    if (one_of(kRoles, lowered)) return lowered;
    return "supporting";
}

// The connection is declared before the transaction and so outlives it. Success is logged only
// after the commit, so the log never reports rows that were not kept.
Result<FinaliseResult> finalise_import(const std::string& project_id, const FinaliseInput& input) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // All of the reviewed entities, or none: a failure halfway must not
    // leave the timeline emptied of its events.
    auto transaction = conn->transaction(true);
    if (!transaction) return fail(transaction.error());
    auto result = write_entities(*conn, input);
    if (!result) return result;
    if (auto committed = transaction->commit(); !committed) return fail(committed.error());
    import_log()->info("Finalised import for {}: {} chars, {} locs, {} items, {} events, {} rels", project_id,
                       result->characters_added, result->locations_added, result->items_added, result->events_added,
                       result->relationships_added);
    return result;
}

// The keys are read by name on the receiving side, so renaming one changes the interface.
json to_json_value(const FinaliseResult& result) {
    json out = json::object();
    out["characters_added"] = result.characters_added;
    out["locations_added"] = result.locations_added;
    out["items_added"] = result.items_added;
    out["events_added"] = result.events_added;
    out["relationships_added"] = result.relationships_added;
    return out;
}

}  // namespace tolvan::importer
