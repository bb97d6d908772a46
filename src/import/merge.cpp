/*
 * Combines the entity lists extracted from separate chunks of a manuscript into one list per kind,
 * treating records with matching names as the same entity. Chunks are walked in order and the
 * first sighting becomes the kept record. For characters, locations and items, later sightings add
 * mentions and fill gaps, and the result is sorted by mentions. Events and relationships are only
 * stripped of repeats and keep their order.
 */
#include <algorithm>
#include <array>

#include "import/extraction.hpp"
#include "import/text_util.hpp"
#include "util/unicode.hpp"

namespace tolvan::importer {

namespace {

// Compared with lower-cased, trimmed aliases, so entries must be lower-case. The prompt already
// asks the model to leave such words out; this list catches those it returns anyway.
constexpr std::array<std::string_view, 24> kAliasStopWords{"he",  "she", "they", "him", "her",  "them", "it",  "his",
                                                           "its", "the", "a",    "an",  "this", "that", "who", "whom",
                                                           "i",   "me",  "my",   "we",  "us",   "our",  "you", "your"};

// A sighting with no count still counts as one. The sum stops at UINT32_MAX instead of wrapping,
// which would send the most mentioned entity to the end of the sort: the check subtracts, so it
// cannot overflow itself.
std::uint32_t add_mentions(std::uint32_t total, std::uint32_t seen) {
    const std::uint32_t add = seen == 0 ? 1 : seen;
    return add > UINT32_MAX - total ? UINT32_MAX : total + add;
}

// The earlier text wins, and the later one is moved from only when used.
void fill_if_empty(std::string& mine, std::string& theirs) {
    if (mine.empty() && !theirs.empty()) mine = std::move(theirs);
}

bool is_major_role(std::string_view role) {
    return role == "protagonist" || role == "antagonist" || role == "supporting" || role == "foil";
}

// The size is in bytes: "J" is dropped, "Jo" stays.
bool is_stop_alias(std::string_view alias) {
    const std::string lowered = to_lower_full(trim(alias));
    if (lowered.size() < 2) return true;
    return std::ranges::find(kAliasStopWords, lowered) != kAliasStopWords.end();
}

template <class T>
void sort_by_mentions(std::vector<T>& records) {
    // The stable sort keeps equals in order of first sighting: mentions of 2, 5, 2 become 5, then
    // the two 2s as they stood.
    std::ranges::stable_sort(records, [](const T& a, const T& b) { return a.mentions > b.mentions; });
}

}  // namespace

std::string normalize_entity_name(std::string_view name) { return std::string(trim(to_lower_full(name))); }

// Either name may contain the other, so "Reed" matches "Tom Reed". The relation does not carry
// over: "Tom" and "Reed" both match "Tom Reed" but not each other, so the result can depend on
// chunk order.
bool names_match(std::string_view a, std::string_view b) {
    const std::string x = normalize_entity_name(a);
    const std::string y = normalize_entity_name(b);
    return x == y || x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

std::vector<ExtractedCharacter> merge_characters(std::vector<std::vector<ExtractedCharacter>> chunks) {
    std::vector<ExtractedCharacter> merged;
    for (auto& chunk : chunks) {
        for (auto& c : chunk) {
            // Takes the first record that matches by name, by a known alias, or by one of the
            // newcomer's aliases. Aliases are not compared with aliases, so a shared "Captain"
            // alone does not join two people.
            auto found = std::ranges::find_if(merged, [&](const ExtractedCharacter& e) {
                if (names_match(e.name, c.name)) return true;
                for (const auto& x : e.aliases) {
                    if (names_match(x, c.name)) return true;
                }
                for (const auto& y : c.aliases) {
                    if (names_match(y, e.name)) return true;
                }
                return false;
            });
            if (found == merged.end()) {
                // Gives a new record the same minimum of one that add_mentions gives later
                // sightings.
                if (c.mentions == 0) c.mentions = 1;
                merged.push_back(std::move(c));
                // The push may reallocate the vector and has emptied c, so neither found nor c may
                // be used after it.
                continue;
            }
            ExtractedCharacter& e = *found;
            e.mentions = add_mentions(e.mentions, c.mentions);
            for (auto& y : c.aliases) {
                // Compared by names_match, so "Tommy" is not added when "Tom" is already known.
                const bool known =
                    std::ranges::any_of(e.aliases, [&](const std::string& x) { return names_match(x, y); });
                if (!known) e.aliases.push_back(std::move(y));
            }
            fill_if_empty(e.description, c.description);
            fill_if_empty(e.personality, c.personality);
            fill_if_empty(e.appearance, c.appearance);
            // A role only rises from minor or mentioned. Once it is a major one, the first such
            // role stays, whatever later chunks say.
            if ((e.role == "minor" || e.role == "mentioned") && is_major_role(c.role)) e.role = c.role;
        }
    }
    // Done once at the end, since records moved in whole bring their aliases unchecked.
    for (auto& e : merged) std::erase_if(e.aliases, [](const std::string& alias) { return is_stop_alias(alias); });
    sort_by_mentions(merged);
    return merged;
}

// Locations have no aliases, so the name alone decides; type and description come from the first
// sighting that has them.
std::vector<ExtractedLocation> merge_locations(std::vector<std::vector<ExtractedLocation>> chunks) {
    std::vector<ExtractedLocation> merged;
    for (auto& chunk : chunks) {
        for (auto& c : chunk) {
            auto found = std::ranges::find_if(merged, [&](const auto& e) { return names_match(e.name, c.name); });
            if (found == merged.end()) {
                if (c.mentions == 0) c.mentions = 1;
                merged.push_back(std::move(c));
                continue;
            }
            found->mentions = add_mentions(found->mentions, c.mentions);
            fill_if_empty(found->location_type, c.location_type);
            fill_if_empty(found->description, c.description);
        }
    }
    sort_by_mentions(merged);
    return merged;
}

std::vector<ExtractedItem> merge_items(std::vector<std::vector<ExtractedItem>> chunks) {
    std::vector<ExtractedItem> merged;
    for (auto& chunk : chunks) {
        for (auto& c : chunk) {
            auto found = std::ranges::find_if(merged, [&](const auto& e) { return names_match(e.name, c.name); });
            if (found == merged.end()) {
                if (c.mentions == 0) c.mentions = 1;
                merged.push_back(std::move(c));
                continue;
            }
            found->mentions = add_mentions(found->mentions, c.mentions);
            // The type of the first sighting stays, even when empty.
            fill_if_empty(found->description, c.description);
            fill_if_empty(found->significance, c.significance);
        }
    }
    sort_by_mentions(merged);
    return merged;
}

// The first event of a name is kept and later ones are dropped whole, with no fields merged.
std::vector<ExtractedEvent> dedupe_events(std::vector<std::vector<ExtractedEvent>> chunks) {
    std::vector<ExtractedEvent> kept;
    for (auto& chunk : chunks) {
        for (auto& c : chunk) {
            if (std::ranges::none_of(kept, [&](const auto& k) { return names_match(k.name, c.name); })) {
                kept.push_back(std::move(c));
            }
        }
    }
    return kept;
}

// A pair counts as the same in either order and whatever its type: after "Anna, Ben, sibling", a
// later "Ben, Anna, rival" is dropped.
std::vector<ExtractedRelationship> dedupe_relationships(std::vector<std::vector<ExtractedRelationship>> chunks) {
    std::vector<ExtractedRelationship> kept;
    for (auto& chunk : chunks) {
        for (auto& r : chunk) {
            const bool seen = std::ranges::any_of(kept, [&](const ExtractedRelationship& k) {
                return (names_match(k.character_a, r.character_a) && names_match(k.character_b, r.character_b)) ||
                       (names_match(k.character_a, r.character_b) && names_match(k.character_b, r.character_a));
            });
            if (!seen) kept.push_back(std::move(r));
        }
    }
    return kept;
}

}  // namespace tolvan::importer
