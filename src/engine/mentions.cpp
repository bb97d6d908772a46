// Entity cards for the story-bible entities a message mentions, or that
// recent tool calls touched.

#include <algorithm>
#include <set>

#include "engine/context.hpp"
#include "engine/conversation.hpp"
#include "engine/router.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "util/log.hpp"
#include "util/regex.hpp"
#include "util/unicode.hpp"
#include "world/world.hpp"

namespace tolvan::engine {

namespace {

// Appended after the cut, so a shortened field ends up longer than its limit by the length of this
// marker.
constexpr std::string_view kTruncated = " [truncated — use read_entity for full text]";

// An empty value adds no line, which lets the card builders pass each field without checking it
// first.
void add_field(std::vector<std::string>& lines, std::string_view label, const std::string& value) {
    if (!value.empty()) lines.push_back(fmt::format("**{}:** {}", label, value));
}

std::string relationship_kind(const std::string& type, const std::string& label) {
    return label.empty() ? type : type + " (" + label + ")";
}

// Leaves the card without a Relationships section when the query fails as well as when there are
// none, so a failure here never costs the reader the rest of the card.
void add_relationship_lines(Connection& conn, std::vector<std::string>& lines, const std::string& character_id) {
    auto relationships = world::query_relationships_for_character(conn, character_id);
    if (!relationships || relationships->empty()) return;
    lines.emplace_back();
    lines.emplace_back("### Relationships");
    for (const auto& r : *relationships) {
        // The character may be stored on either side of the relationship, so the name shown is the
        // one from the opposite side, or "?" when that name is absent.
        const auto other =
            r.character_a_id == character_id ? r.character_b_name.value_or("?") : r.character_a_name.value_or("?");
        auto phases = world::query_phases_for_relationship(conn, r.id);
        // Two or more phases replace the relationship's own type and label with the sequence, for
        // example "- Mara — ally (start → Siege), then rival (Siege → end)". A single phase, or a
        // failed phase query, falls back to the plain "type of name" line.
        if (phases && phases->size() >= 2) {
            std::vector<std::string> parts;
            for (const auto& p : *phases) {
                parts.push_back(fmt::format("{} ({} → {})", relationship_kind(p.type, p.label),
                                            p.start_event_name.value_or("start"), p.end_event_name.value_or("end")));
            }
            lines.push_back(fmt::format("- {} — {}", other, text::join(parts, ", then ")));
        } else {
            lines.push_back(fmt::format("- {} of {}", relationship_kind(r.type, r.label), other));
        }
    }
}

// The full card prints each filled field whole. The compact one shortens the description and
// goals, keeps role, aliases, personality, speaking style and relationships, and ends with a note
// about what it left out.
std::string character_card(Connection& conn, const world::Character& c, bool compact) {
    std::vector<std::string> lines{"## Character: " + c.name};
    // An empty alias list is stored as the two characters "[]", which add_field would print as a
    // value, so it is turned into an empty string here.
    const auto aliases = c.aliases == "[]" ? std::string() : c.aliases;
    if (!compact) {
        add_field(lines, "Role", c.role);
        add_field(lines, "Aliases", aliases);
        add_field(lines, "Description", c.description);
        add_field(lines, "Appearance", c.appearance);
        add_field(lines, "Personality", c.personality);
        add_field(lines, "Speaking Style", c.speaking_style);
        add_field(lines, "Backstory", c.backstory);
        add_field(lines, "Motivations & Beliefs", c.goals);
        add_field(lines, "Strengths", c.strengths);
        add_field(lines, "Weaknesses", c.weaknesses);
        add_field(lines, "Arc Notes", c.arc_notes);
        add_relationship_lines(conn, lines, c.id);
        return text::join(lines, "\n");
    }
    add_field(lines, "Role", c.role);
    add_field(lines, "Aliases", aliases);
    if (!c.description.empty()) add_field(lines, "Description", truncate_field(c.description, 800));
    add_field(lines, "Personality", c.personality);
    add_field(lines, "Speaking Style", c.speaking_style);
    if (!c.goals.empty()) add_field(lines, "Motivations & Beliefs", truncate_field(c.goals, 500));
    add_relationship_lines(conn, lines, c.id);
    std::vector<std::string> omitted;
    // Only fields the compact card drops entirely belong in this table; the description and goals
    // carry their own marker when shortened. A field added to the full card but not to the compact
    // one needs an entry here, or the closing note will not name it.
    const std::pair<const char*, const std::string*> optional_fields[] = {{"appearance", &c.appearance},
                                                                          {"backstory", &c.backstory},
                                                                          {"strengths", &c.strengths},
                                                                          {"weaknesses", &c.weaknesses},
                                                                          {"arc_notes", &c.arc_notes}};
    for (const auto& [name, value] : optional_fields) {
        if (!value->empty()) omitted.emplace_back(name);
    }
    lines.push_back(omitted.empty()
                        ? std::string("*(Compact profile — use read_entity to fetch additional fields.)*")
                        : fmt::format("*(Compact profile — {} available via read_entity but omitted here to save "
                                      "space.)*",
                                      text::join(omitted, ", ")));
    return text::join(lines, "\n");
}

std::string location_card(const world::Location& l) {
    std::vector<std::string> lines{"## Location: " + l.name};
    if (!l.aliases.empty() && l.aliases != "[]") lines.push_back("**Aliases:** " + l.aliases);
    add_field(lines, "Type", l.location_type);
    add_field(lines, "Description", l.description);
    add_field(lines, "Mood", l.mood);
    add_field(lines, "Sensory", l.sensory);
    add_field(lines, "History", l.history);
    return text::join(lines, "\n");
}

std::string item_card(const world::Item& i) {
    std::vector<std::string> lines{"## Item: " + i.name};
    add_field(lines, "Type", i.item_type);
    add_field(lines, "Created Date", i.created_date);
    add_field(lines, "Description", i.description);
    add_field(lines, "Provenance", i.provenance);
    add_field(lines, "Significance", i.significance);
    return text::join(lines, "\n");
}

// The event holds only a timeline id, so the name is found by scanning the timelines. If the query
// fails or no id matches, the Timeline line is left out and the card is still built.
std::string event_card(Connection& conn, const world::TimelineEvent& e) {
    std::vector<std::string> lines{"## Event: " + e.name};
    if (auto timelines = world::query_all_timelines(conn)) {
        for (const auto& t : *timelines) {
            if (t.id == e.timeline_id) {
                add_field(lines, "Timeline", t.name);
                break;
            }
        }
    }
    add_field(lines, "Description", e.description);
    return text::join(lines, "\n");
}

std::string world_entry_card(const world::WorldEntry& w) {
    std::vector<std::string> lines{"## World Entry: " + w.name};
    add_field(lines, "Category", w.category);
    if (!w.content.empty()) lines.push_back(w.content);
    return text::join(lines, "\n");
}

}  // namespace

// Keeps at most the first paragraph, even when the whole text would fit: two paragraphs of 100
// bytes with a limit of 800 give the first one plus the marker. Text without a blank line that is
// within the limit comes back unchanged and unmarked. The limit counts bytes, not characters.
std::string truncate_field(std::string_view value, std::size_t limit) {
    const auto blank = value.find("\n\n");
    const auto paragraph = value.substr(0, blank);
    if (paragraph.size() <= limit) {
        if (blank == std::string_view::npos) return std::string(value);
        return std::string(paragraph) + std::string(kTruncated);
    }
    const auto boundary = cut_utf8(paragraph, limit).size();
    std::size_t keep = boundary;
    // Walks back from the cut to the last space, comma or full stop and drops it too. With a limit
    // of 10, "The old mill stood" is first cut to "The old mi" and then to "The old". If there is
    // no such separator, keep stays at the boundary and the word is split.
    for (std::size_t i = boundary; i-- > 0;) {
        const char c = paragraph[i];
        if (c == ' ' || c == ',' || c == '.') {
            keep = i;
            break;
        }
    }
    return std::string(paragraph.substr(0, keep)) + std::string(kTruncated);
}

bool compact_cards(ResponseTone tone) {
    return tone == ResponseTone::Analytical || tone == ResponseTone::Conversational;
}

// Gathers names from two sources: those given explicitly, and those recorded in entity markers
// inside recent assistant messages. Only the last six messages of any role are looked at, newest
// first, so with ten messages the loop visits indexes 9 down to 4.
MentionNames collect_mention_names(const std::optional<std::vector<std::string>>& mentions,
                                   const std::vector<MessageInput>& history) {
    // Compiled once, on the first call. Group 1 takes in the square brackets, so it can be parsed
    // directly as a JSON array. If compilation failed, the loop below skips each message and only
    // explicit names remain.
    static const auto pattern = Regex::compile("<!--tool_entities:(\\[.*?\\])-->");
    MentionNames names;
    // The size is compared before subtracting because it is unsigned: with four messages, 4 - 6
    // would wrap to a huge index instead of going negative.
    const std::size_t first = history.size() > 6 ? history.size() - 6 : 0;
    for (std::size_t i = history.size(); i-- > first;) {
        if (history[i].role != "assistant" || !pattern) continue;
        auto m = pattern->find(history[i].content);
        if (!m) continue;
        // With exceptions turned off, malformed JSON yields a discarded value, which fails the
        // is_array test and is skipped like any other non-list.
        const auto list = json::parse(m->group_or_empty(history[i].content, 1), nullptr, false);
        if (!list.is_array()) continue;
        for (const auto& v : list) {
            if (!v.is_string()) continue;
            auto name = v.get<std::string>();
            // This comparison is case-sensitive, so "Mara" and "mara" can both stay in
            // from_history; the merge into all_resolved below keeps just the first of them.
            if (std::ranges::find(names.from_history, name) == names.from_history.end()) {
                names.from_history.push_back(std::move(name));
            }
        }
    }
    if (mentions) names.explicit_names = *mentions;
    // Explicit names go first and are copied as given, repeats included. Repeats do no harm in
    // resolve_mentions, which drops them by entity id.
    names.all_resolved = names.explicit_names;
    for (const auto& name : names.from_history) {
        if (std::ranges::none_of(names.all_resolved, [&](const auto& n) { return iequals_ascii(n, name); })) {
            names.all_resolved.push_back(name);
        }
    }
    return names;
}

// Looks each name up as a character, location, item, event and world entry, in that order, and
// stops at the first hit, so a name shared by a character and a location yields only the
// character's card. A failed lookup ends the call with its error and discards the cards already
// built; an empty optional means that nothing matched.
Result<std::optional<std::string>> resolve_mentions(Connection& conn, const std::vector<std::string>& names,
                                                    bool compact) {
    // Holds ids rather than names, so two names that lead to the same entity produce one card,
    // placed where the first of them stood.
    std::set<std::string> seen;
    std::vector<std::string> cards;
    for (const auto& name : names) {
        auto character = world::find_character_by_name(conn, name);
        if (!character) return fail(character.error());
        // The outer result says whether the query ran, the inner optional whether it found a row.
        // An entity already seen adds no card but still ends the search for this name. The compact
        // flag affects characters only.
        if (*character) {
            if (seen.insert((*character)->id).second) cards.push_back(character_card(conn, **character, compact));
            continue;
        }
        auto location = world::find_location_by_name(conn, name);
        if (!location) return fail(location.error());
        if (*location) {
            if (seen.insert((*location)->id).second) cards.push_back(location_card(**location));
            continue;
        }
        auto item = world::find_item_by_name(conn, name);
        if (!item) return fail(item.error());
        if (*item) {
            if (seen.insert((*item)->id).second) cards.push_back(item_card(**item));
            continue;
        }
        auto event = world::find_event_by_name(conn, name);
        if (!event) return fail(event.error());
        if (*event) {
            if (seen.insert((*event)->id).second) cards.push_back(event_card(conn, **event));
            continue;
        }
        auto entry = world::find_world_entry_by_name(conn, name);
        if (!entry) return fail(entry.error());
        if (*entry) {
            if (seen.insert((*entry)->id).second) cards.push_back(world_entry_card(**entry));
            continue;
        }
        logging::get("app_lib::engine::mentions")->debug("@mention '{}' did not match any entity", name);
    }
    if (cards.empty()) return std::optional<std::string>{};
    return std::optional(text::join(cards, "\n\n---\n\n"));
}

}  // namespace tolvan::engine
