// The story bible as one structural overview for a model: characters with
// relationships and appearances, items, timelines and what each character
// knows when. Scenes are named by short labels ("Ch3 Sc2").

#include <algorithm>
#include <unordered_map>

#include "engine/context.hpp"
#include "engine/number_words.hpp"
#include "engine/text_internal.hpp"
#include "engine/trace.hpp"
#include "manuscript/manuscript.hpp"
#include "settings/settings.hpp"
#include "store/commit_watch.hpp"
#include "util/unicode.hpp"
#include "world/world.hpp"

namespace tolvan::engine {

using providers::ProviderType;

namespace {

// Composes the story bible text from the project database and keeps the result for each scope and
// character filter. A composition first gathers the scene labels in one pass, then calls the
// section writers that the scope asks for; a writer with nothing to list returns an empty string,
// and a wholly blank text ends as null. Both public readers go through the same cache, one handing
// out a copy and the other the shared string. A failed query reads as an empty list here, so a
// database error shortens the overview instead of failing the call.
template <class T>
std::vector<T> or_empty(Result<std::vector<T>> r) {
    return r ? std::move(*r) : std::vector<T>{};
}

// Scene labels ("Ch3 Sc2") in reading order, and for each character, item and
// event the labels of the scenes that name it, gathered in one pass.
struct BibleData {
    std::unordered_map<std::string, std::string> labels;
    std::unordered_map<std::string, std::vector<std::string>> by_character, by_item, by_event;

    static const std::vector<std::string>& of(const std::unordered_map<std::string, std::vector<std::string>>& map,
                                              const std::string& id) {
        // A shared empty list lets the lookup return a reference for an unknown id too, without
        // adding an entry to the map.
        static const std::vector<std::string> none;
        auto it = map.find(id);
        return it == map.end() ? none : it->second;
    }
};

// The strings of a scene's id list (JSON array text); none when it is not one.
std::vector<std::string> id_list(const std::string& text) {
    std::vector<std::string> ids;
    // With exceptions off, malformed text parses to a discarded value, which is not an array, so
    // it gives no ids just like a wrong type does.
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_array()) return ids;
    for (const auto& v : parsed) {
        // Elements that are not strings are skipped; get would throw on them.
        if (v.is_string()) ids.push_back(v.get<std::string>());
    }
    return ids;
}

// Chapters are numbered before the scenes are read, as each label needs its chapter's number. The
// lists per character, item and event are filled in the order the scenes arrive, and the sections
// print them in that order without sorting.
BibleData load_labels(Connection& conn) {
    BibleData d;
    std::unordered_map<std::string, int> numbers;
    int next = 1;
    for (const auto& c : or_empty(manuscript::query_all_chapters(conn))) {
        // Front matter takes no number: front matter followed by two chapters gives FM, Ch1 and
        // Ch2.
        if (c.chapter_type != "front_matter") numbers[c.id] = next++;
    }
    for (const auto& s : or_empty(manuscript::query_all_scenes(conn))) {
        // A scene whose chapter has no number is labelled FM, whether the chapter is front matter
        // or was not among the chapters read.
        auto it = numbers.find(s.chapter_id);
        const auto chapter = it == numbers.end() ? std::string("FM") : fmt::format("Ch{}", it->second);
        // The stored order starts at zero, so sort_order 1 in the third numbered chapter becomes
        // "Ch3 Sc2". The reference stays valid below because the labels map is not changed again
        // for this scene.
        const auto& label = d.labels[s.id] = fmt::format("{} Sc{}", chapter, s.sort_order + 1);
        // A scene counts once for a character, whether as point of view or in the cast.
        auto cast = id_list(s.character_ids);
        if (s.pov_character_id && std::ranges::find(cast, *s.pov_character_id) == cast.end()) {
            cast.push_back(*s.pov_character_id);
        }
        // unique drops only neighbouring duplicates, so the ids are sorted first: b, a, b becomes
        // a, b. Losing the cast's own order does no harm, as the ids serve only as map keys here.
        std::ranges::sort(cast);
        cast.erase(std::unique(cast.begin(), cast.end()), cast.end());
        for (const auto& id : cast) d.by_character[id].push_back(label);
        auto items = id_list(s.item_ids);
        std::ranges::sort(items);
        items.erase(std::unique(items.begin(), items.end()), items.end());
        for (const auto& id : items) d.by_item[id].push_back(label);
        // A scene holds at most one event id, so this list needs no duplicate check.
        if (s.event_id) d.by_event[*s.event_id].push_back(label);
    }
    return d;
}

// Type "friends" with label "school" and no events gives "friends: school (start → end)"; an
// absent event name means the phase is open on that side.
std::string phase_text(const world::RelationshipPhase& p) {
    const auto kind = p.label.empty() ? p.type : p.type + ": " + p.label;
    return fmt::format("{} ({} → {})", kind, p.start_event_name.value_or("start"), p.end_event_name.value_or("end"));
}

// The line is written from the side of character_id, so one relationship reads differently under
// its two characters. For a one-way "mentor" relationship from A to B, A's entry shows "B →
// (mentor)" and B's shows "A ← (mentor)".
std::string relationship_line(const world::Relationship& r, const std::string& character_id,
                              const std::vector<const world::RelationshipPhase*>& own_phases) {
    const bool is_a = r.character_a_id == character_id;
    const auto other = is_a ? r.character_b_name.value_or("?") : r.character_a_name.value_or("?");
    const auto arrow = r.bidirectional ? "↔" : (is_a ? "→" : "←");
    // Two or more phases replace the relationship's own type and label with the sequence of
    // phases. A single phase shows no change over time, so the relationship's own type and label
    // are printed instead.
    if (own_phases.size() >= 2) {
        std::vector<std::string> phases;
        for (const auto* p : own_phases) phases.push_back(phase_text(*p));
        return fmt::format("{} {} {}", other, arrow, text::join(phases, ", then "));
    }
    return fmt::format("{} {} ({}){}", other, arrow, r.type, r.label.empty() ? "" : ": " + r.label);
}

// The records more than one section lists, read once per overview and only
// when a section asks for them.
class BibleRecords {
public:
    explicit BibleRecords(Connection& conn) : conn_(conn) {}
    const std::vector<world::CharacterListing>& characters() {
        // The optional tells "not read yet" from "read and empty", so an empty or failed result is
        // not queried again. The returned reference lives as long as this object.
        if (!characters_) characters_ = or_empty(world::query_character_listing(conn_));
        return *characters_;
    }
    const std::vector<world::Item>& items() {
        if (!items_) items_ = or_empty(world::query_all_items(conn_));
        return *items_;
    }

private:
    Connection& conn_;
    std::optional<std::vector<world::CharacterListing>> characters_;
    std::optional<std::vector<world::Item>> items_;
};

// Relationships and phases are read whole and joined in memory by id, which avoids a query per
// character. The maps hold pointers into the two lists, so those lists must stay unchanged until
// the text is built.
std::string characters_section(Connection& conn, BibleRecords& records, const BibleData& d) {
    const auto& characters = records.characters();
    if (characters.empty()) return {};
    const auto relationships = or_empty(world::query_all_relationships(conn));
    const auto phases = or_empty(world::query_all_relationship_phases(conn));
    std::unordered_map<std::string, std::vector<const world::RelationshipPhase*>> phases_of;
    for (const auto& p : phases) phases_of[p.relationship_id].push_back(&p);
    std::unordered_map<std::string, std::vector<const world::Relationship*>> relationships_of;
    for (const auto& r : relationships) {
        relationships_of[r.character_a_id].push_back(&r);
        // A relationship of a character with itself is filed once; without this test it would be
        // listed twice under that character.
        if (r.character_b_id != r.character_a_id) relationships_of[r.character_b_id].push_back(&r);
    }
    // Stands in for a relationship without phases, so both outcomes of the lookup below are
    // references and no list is copied.
    static const std::vector<const world::RelationshipPhase*> no_phases;
    std::string out = fmt::format("## Characters ({})\n", characters.size());
    for (const auto& c : characters) {
        out += fmt::format("- **{}**{}{}\n", c.name, c.role.empty() ? "" : " (" + c.role + ")",
                           c.description.empty() ? "" : " — " + std::string(first_line_excerpt(c.description)));
        std::vector<std::string> lines;
        if (auto found = relationships_of.find(c.id); found != relationships_of.end()) {
            for (const auto* r : found->second) {
                auto own = phases_of.find(r->id);
                lines.push_back(relationship_line(*r, c.id, own == phases_of.end() ? no_phases : own->second));
            }
        }
        if (!lines.empty()) out += "  - Relationships: " + text::join(lines, "; ") + "\n";
        const auto& appears = BibleData::of(d.by_character, c.id);
        if (!appears.empty()) out += "  - Appears in: " + text::join(appears, ", ") + "\n";
    }
    return out;
}

std::string items_section(BibleRecords& records, const BibleData& d) {
    const auto& items = records.items();
    if (items.empty()) return {};
    std::string out = fmt::format("## Items ({})\n", items.size());
    // Gives nothing both for an unset scene id and for an id without a label, so the placement
    // line names only scenes that were read.
    auto label_of = [&](const std::optional<std::string>& id) -> std::optional<std::string> {
        if (!id) return std::nullopt;
        auto it = d.labels.find(*id);
        if (it == d.labels.end()) return std::nullopt;
        return it->second;
    };
    for (const auto& i : items) {
        std::string status;
        // Items that need no resolution carry no mark, even when a resolving scene is set. The
        // mark looks only at whether the id is set, while the "Resolved:" entry below also needs
        // the scene's label.
        if (i.requires_resolution) status = i.resolved_in_scene_id ? " [RESOLVED]" : " [UNRESOLVED]";
        out += fmt::format("- **{}**{}{}{}\n", i.name, i.item_type.empty() ? "" : " (" + i.item_type + ")", status,
                           i.description.empty() ? "" : " — " + std::string(first_line_excerpt(i.description)));
        std::vector<std::string> placement;
        if (auto l = label_of(i.introduced_in_scene_id)) placement.push_back("Introduced: " + *l);
        if (auto l = label_of(i.resolved_in_scene_id)) placement.push_back("Resolved: " + *l);
        if (!placement.empty()) out += "  - " + text::join(placement, " | ") + "\n";
        if (!i.significance.empty()) {
            out += "  - Significance: " + std::string(first_line_excerpt(i.significance)) + "\n";
        }
        const auto& appears = BibleData::of(d.by_item, i.id);
        if (!appears.empty()) out += "  - Appears in: " + text::join(appears, ", ") + "\n";
    }
    return out;
}

std::string timeline_section(Connection& conn, const BibleData& d) {
    const auto timelines = or_empty(world::query_all_timelines(conn));
    const auto events = or_empty(world::query_all_events(conn));
    // Both lists are needed: events are printed only under a timeline. Once any events exist, a
    // timeline without its own still gets its heading.
    if (timelines.empty() || events.empty()) return {};
    std::string out;
    for (const auto& t : timelines) {
        out += "## Timeline: " + t.name + "\n";
        int number = 0;
        for (const auto& e : events) {
            // Each timeline scans the full event list and picks its own, which keeps the order of
            // the query.
            if (e.timeline_id != t.id) continue;
            const auto& scenes = BibleData::of(d.by_event, e.id);
            // The number rises only for events that passed the test above, so each timeline counts
            // 1, 2, 3 without gaps from events of other timelines. Descriptions appear in full
            // here, unlike the excerpts for characters and items.
            out += fmt::format("{}. **{}**{}{}\n", ++number, e.name, e.description.empty() ? "" : " — " + e.description,
                               scenes.empty() ? "" : " → " + text::join(scenes, ", "));
        }
    }
    return out;
}

// The filter narrows the characters by name and also drops the item block. The heading is written
// first and thrown away at the end if no entry followed it.
std::string knowledge_section(Connection& conn, BibleRecords& records, const std::optional<std::string>& filter) {
    std::string out = "## Knowledge Timeline\n";
    bool any = false;
    const auto needle = filter ? text::lower(*filter) : std::string();
    // All entries in one query, looked up per entity below.
    const auto all = or_empty(world::query_all_knowledge(conn));
    std::unordered_map<std::string, std::vector<const world::KnowledgeEntry*>> of_character, of_item;
    for (const auto& e : all) {
        // Entries are grouped by entity so that the output follows the order of the character and
        // item lists; entries of other entity types are left out.
        if (e.entity_type == "character") of_character[e.entity_id].push_back(&e);
        if (e.entity_type == "item") of_item[e.entity_id].push_back(&e);
    }
    for (const auto& c : records.characters()) {
        // Both sides are lowercased and compared as a substring, so the filter "ann" matches "Ann"
        // and also "Hannah".
        if (filter && !text::contains(text::lower(c.name), needle)) continue;
        auto found = of_character.find(c.id);
        if (found == of_character.end()) continue;
        any = true;
        out += "\n### " + c.name + "\n";
        for (const auto* e : found->second) {
            out += fmt::format("- **{}**: {}\n", e->event_name.value_or("Unknown event"), e->content);
        }
    }
    if (!filter) {
        // The item block is built apart, so its heading reaches the output only when at least one
        // item has an entry.
        std::string block = "\n### Items\n";
        bool items = false;
        for (const auto& i : records.items()) {
            auto found = of_item.find(i.id);
            if (found == of_item.end()) continue;
            for (const auto* e : found->second) {
                items = true;
                block +=
                    fmt::format("- **{}** @ {}: {}\n", i.name, e->event_name.value_or("Unknown event"), e->content);
            }
        }
        if (items) {
            out += block;
            any = true;
        }
    }
    return any ? out : std::string();
}

// An unknown scope matches no branch and ends as nullopt, the same as a bible without content. The
// character filter affects only the knowledge section, so in "full" the other three sections still
// cover everything.
std::optional<std::string> compose_bible(Connection& conn, std::string_view scope,
                                         const std::optional<std::string>& character_filter) {
    const auto data = load_labels(conn);
    BibleRecords records(conn);
    std::string out;
    if (scope == "full") {
        out += characters_section(conn, records, data);
        for (auto section : {1, 2, 3}) {
            // The break is added only after something has been written, so the text does not start
            // with blank lines when there are no characters.
            if (!out.empty()) out += "\n\n";
            if (section == 1) out += items_section(records, data);
            if (section == 2) out += timeline_section(conn, data);
            if (section == 3) out += knowledge_section(conn, records, character_filter);
        }
    } else if (scope == "characters") {
        out = characters_section(conn, records, data);
    } else if (scope == "items") {
        out = items_section(records, data);
    } else if (scope == "timeline") {
        out = timeline_section(conn, data);
    } else if (scope == "knowledge") {
        out = knowledge_section(conn, records, character_filter);
    }
    if (trim(out).empty()) return std::nullopt;
    return out;
}

// Overviews already composed, kept until the story or its world changes: a
// series' overview takes longer to compose than the rest of a turn, and is
// shared rather than copied by each turn that reads it.
using KeptOverview = std::shared_ptr<const std::string>;  // null when empty

store::StampedCache<KeptOverview>& composed() {
    // A function-local static is built on the first call, and its initialization is thread-safe in
    // C++; all turns in the process share this one cache.
    static store::StampedCache<KeptOverview> cache;
    return cache;
}

KeptOverview kept_overview(Connection& conn, std::string_view scope,
                           const std::optional<std::string>& character_filter) {
    std::string key(scope);
    // The newline keeps scope and name apart, as in "knowledge" followed by "Anna" on a second
    // line. No filter and an empty filter give different keys, which matters because an empty
    // filter still leaves out the item block.
    if (character_filter) key += "\n" + *character_filter;
    return composed().read_through(conn, store::kConversationTables, std::move(key), [&]() -> KeptOverview {
        auto text = compose_bible(conn, scope, character_filter);
        // An empty overview is handed to the cache as a null pointer, so callers must test for
        // null before reading the text.
        if (!text) return nullptr;
        return std::make_shared<const std::string>(std::move(*text));
    });
}

}  // namespace

std::optional<std::string> build_bible_context(Connection& conn, std::string_view scope,
                                               const std::optional<std::string>& character_filter) {
    auto kept = kept_overview(conn, scope, character_filter);
    if (!kept) return std::nullopt;
    // The caller gets its own copy and may change it; the kept string is const and shared with
    // other readers.
    return *kept;
}

std::shared_ptr<const std::string> kept_story_bible(Connection& conn) {
    // Uses the same key as a "full" request without a filter, so both calls share one kept text.
    return kept_overview(conn, "full", std::nullopt);
}

bool story_bible_injection_on(const Settings& settings) {
    switch (settings.provider_type) {
        case ProviderType::Ollama: return settings.ollama_inject_story_bible;
        case ProviderType::OpenAi: return settings.openai_inject_story_bible;
        case ProviderType::Anthropic: return settings.anthropic_inject_story_bible;
        // Providers without an injection setting of their own never ask for the story bible.
        default: return false;
    }
}

void inject_story_bible(std::optional<ProjectContext>& context, std::shared_ptr<const std::string> bible,
                        PipelineTrace& trace) {
    // A null overview leaves both the context and the trace untouched, so the recorded step means
    // there was an overview to inject.
    if (!bible) return;
    if (context) context->story_bible = std::move(bible);
    record_trace_step(trace, "story_bible_injected", {{"auto", true}});
}

}  // namespace tolvan::engine
