/*
 * Stores short categorised notes of a project in the project_memories table and keeps
 * near-identical ones from piling up. The plain query, insert, update and delete functions each
 * work on the connection they are given. remember_project_memory builds on them: it looks for a
 * stored note that says much the same, then updates that one, leaves it, or adds a new row while
 * the limit allows. Likeness is judged by contained text first and by the share of common words
 * second.
 */
#include "store/project_memories.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "util/unicode.hpp"
#include "util/uuid.hpp"

namespace tolvan::store {

namespace {

// Newest first; find_duplicate_memory relies on this order when several memories match equally
// well.
constexpr std::string_view kSelectAll =
    "SELECT id, category, content, source_group_id, created_at FROM project_memories ORDER BY created_at DESC";
constexpr std::string_view kSelectOne =
    "SELECT id, category, content, source_group_id, created_at FROM project_memories WHERE id = ?1";

// Reads by position, so the column order of both SELECT texts above must stay in step with the
// fields of ProjectMemory.
ProjectMemory map_memory(const Row& r) { return {r.text(0), r.text(1), r.text(2), r.optional_text(3), r.text(4)}; }

constexpr std::array<std::string_view, 96> kStopWords = {
    "the",     "a",      "an",    "is",    "are",  "was",   "were",  "be",     "been",  "being",   "has",   "have",
    "had",     "do",     "does",  "did",   "will", "would", "could", "should", "may",   "might",   "shall", "can",
    "to",      "of",     "in",    "for",   "on",   "with",  "at",    "by",     "from",  "as",      "into",  "through",
    "during",  "before", "after", "and",   "but",  "or",    "nor",   "not",    "so",    "yet",     "both",  "either",
    "neither", "each",   "every", "all",   "any",  "few",   "more",  "most",   "other", "some",    "such",  "no",
    "only",    "own",    "same",  "than",  "too",  "very",  "just",  "about",  "above", "also",    "then",  "that",
    "this",    "these",  "those", "it",    "its",  "he",    "she",   "his",    "her",   "they",    "them",  "their",
    "we",      "our",    "who",   "which", "what", "when",  "where", "how",    "if",    "because", "while", "until"};

// Compares exactly, so the word must already be in lower case.
bool is_stop_word(std::string_view word) {
    for (auto stop : kStopWords) {
        if (stop == word) return true;
    }
    return false;
}

// Alphabetic or numeric in the Unicode sense (letters, marks that are
// alphabetic, and every Nd, Nl and No character).
bool is_word_char(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

Result<void> require_content(std::string_view content) {
    if (is_blank(content)) return fail(AppError::invalid("Memory content cannot be empty"));
    return {};
}

Result<void> require_category(std::string_view category) {
    if (std::ranges::find(kMemoryCategories, category) != kMemoryCategories.end()) return {};
    return fail(AppError::invalid(
        fmt::format("Unknown category '{}'; one of {}", category, fmt::join(kMemoryCategories, ", "))));
}

}  // namespace

void to_json(json& j, const ProjectMemory& m) {
    j = json::object();
    j["id"] = m.id;
    j["category"] = m.category;
    j["content"] = m.content;
    // The key is written even without a source group, with null as its value.
    j["source_group_id"] = m.source_group_id ? json(*m.source_group_id) : json(nullptr);
    j["created_at"] = m.created_at;
}

Result<std::vector<ProjectMemory>> query_project_memories(Connection& conn) {
    return conn.query_all(kSelectAll, map_memory);
}

Result<std::int32_t> count_project_memories(Connection& conn) {
    return conn.query_value<int>("SELECT COUNT(*) FROM project_memories");
}

Result<ProjectMemory> insert_project_memory(Connection& conn, const std::string& id, const std::string& category,
                                            const std::string& content,
                                            const std::optional<std::string>& source_group_id) {
    // Content and category are checked before the statement runs, so a refused memory leaves the
    // table untouched.
    if (auto ok = require_content(content); !ok) return fail(ok.error());
    if (auto ok = require_category(category); !ok) return fail(ok.error());
    if (auto done = conn.execute(
            "INSERT INTO project_memories (id, category, content, source_group_id) VALUES (?1, ?2, ?3, ?4)", id,
            category, content, source_group_id);
        !done) {
        return fail(done.error());
    }
    // Read back because created_at is not among the inserted values and is known only from the
    // stored row.
    return conn.query_one(kSelectOne, map_memory, id);
}

Result<int> update_project_memory_row(Connection& conn, const std::string& id, const std::string& category,
                                      const std::string& content) {
    if (auto ok = require_content(content); !ok) return fail(ok.error());
    if (auto ok = require_category(category); !ok) return fail(ok.error());
    // The source group and creation time stay as they were, so an edited memory keeps its place in
    // the newest-first list. An id that matches no row is no SQL error.
    return conn.execute("UPDATE project_memories SET category = ?2, content = ?3 WHERE id = ?1", id, category, content);
}

Result<int> delete_project_memory_row(Connection& conn, const std::string& id) {
    return conn.execute("DELETE FROM project_memories WHERE id = ?1", id);
}

// Gives the distinct lower-case words that carry meaning. "'Don't stop the car'" becomes {car,
// don't, stop}: the outer quotes are trimmed, the inner apostrophe stays, and "the" is a stop
// word.
std::set<std::string> content_word_set(std::string_view text) {
    std::set<std::string> words;
    std::string piece;
    auto flush = [&] {
        // A view into piece, which therefore may be cleared only after the word has been lowered
        // and stored.
        std::string_view word = piece;
        while (!word.empty() && word.front() == '\'') word.remove_prefix(1);
        while (!word.empty() && word.back() == '\'') word.remove_suffix(1);
        if (!word.empty()) {
            auto lowered = to_lower_full(word);
            // The length counts UTF-8 bytes, so a two-letter word with an accented letter can
            // pass.
            if (lowered.size() >= 3 && !is_stop_word(lowered)) words.insert(std::move(lowered));
        }
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = decode_utf8(text, i);
        if (c.code == U'\'' || is_word_char(static_cast<UChar32>(c.code))) {
            piece.append(text.substr(i, c.length));
        } else {
            flush();
        }
        i += c.length;
    }
    // Text that ends in a word has no separator after it, so the last word is stored here.
    flush();
    return words;
}

// Answers the first memory, newest first, that contains the new text or is contained in it.
// Failing that, it answers the one with the highest word overlap, if that is high enough. An empty
// text is contained in every other one, which is why remember_project_memory turns blank content
// away beforehand.
Result<std::optional<ProjectMemory>> find_duplicate_memory(Connection& conn, const std::string& content) {
    const auto lowered = to_lower_full(content);
    const auto words = content_word_set(lowered);
    auto memories = query_project_memories(conn);
    if (!memories) return fail(memories.error());
    double best_score = 0.0;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < memories->size(); ++i) {
        const auto stored = to_lower_full((*memories)[i].content);
        if (stored.find(lowered) != std::string::npos || lowered.find(stored) != std::string::npos) {
            return std::optional(std::move((*memories)[i]));
        }
        const auto stored_words = content_word_set(stored);
        // Stands when neither text has a word left after filtering; it also avoids dividing zero
        // by zero.
        double score = 1.0;
        if (!words.empty() || !stored_words.empty()) {
            std::size_t shared = 0;
            for (const auto& w : words) shared += stored_words.contains(w) ? 1 : 0;
            // Shared words are in both sizes, so they are taken off once to get the size of the
            // union. {anna, green, eyes} against {anna, green, coat} shares 2 of 3 + 3 - 2 = 4
            // words, a score of 0.5.
            const auto all = words.size() + stored_words.size() - shared;
            score = static_cast<double>(shared) / static_cast<double>(all);
        }
        // Strictly greater, so on a tie the newer memory wins and a score of zero never becomes a
        // candidate.
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    // At 0.35 the pair above counts as a duplicate, while one shared word out of five, 0.2, does
    // not.
    if (best && best_score >= 0.35) return std::optional(std::move((*memories)[*best]));
    return std::optional<ProjectMemory>{};
}

// Duplicates are handled before the limit is looked at, so a full store still takes new wording
// for what it already holds.
Result<Remembered> remember_project_memory(Connection& conn, const std::string& category, const std::string& content,
                                           const std::optional<std::string>& source_group_id,
                                           std::optional<std::int32_t> known_count, std::uint32_t limit) {
    if (is_blank(content)) return Remembered::Skipped;
    auto duplicate = find_duplicate_memory(conn, content);
    if (!duplicate) return fail(duplicate.error());
    if (*duplicate) {
        const auto& stored = **duplicate;
        // A shorter restatement must not wipe out the fuller wording already kept.
        if (stored.content.size() > content.size() &&
            to_lower_full(stored.content).find(to_lower_full(content)) != std::string::npos) {
            return Remembered::KeptLonger;
        }
        // Reached when the new text is as long or longer, or matched by shared words alone; it
        // then replaces the stored wording and category. The given source_group_id is not used
        // here.
        auto updated = update_project_memory_row(conn, stored.id, category, content);
        if (!updated) return fail(updated.error());
        return Remembered::Updated;
    }
    std::int32_t count = 0;
    // A caller that already knows the number of memories saves the count query. The limit itself
    // is exclusive: with a limit of 50, a count of 49 still adds and 50 does not.
    if (known_count) {
        count = *known_count;
    } else {
        auto counted = count_project_memories(conn);
        if (!counted) return fail(counted.error());
        count = *counted;
    }
    if (count >= static_cast<std::int32_t>(limit)) return Remembered::LimitReached;
    auto inserted = insert_project_memory(conn, new_uuid(), category, content, source_group_id);
    if (!inserted) return fail(inserted.error());
    return Remembered::Added;
}

}  // namespace tolvan::store
