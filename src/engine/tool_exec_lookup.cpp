// Chapters and books from the words a writer uses, and the relationship
// between two characters.

#include <fmt/format.h>

#include <charconv>

#include "engine/number_words.hpp"
#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "store/sqlite.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

using namespace tools;

namespace {

// An empty string gives false, so a caller that gets true has at least one digit. Only ASCII
// digits count.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The result is a view into the same text as s, empty when s does not start with a digit: "12: the
// storm" gives "12".
std::string_view leading_digits(std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return s.substr(0, n);
}

// The word is taken off as often as it repeats without a gap, and no word boundary is needed:
// "chapter3" gives "3". The word must not be empty, since every string starts with the empty one
// and the loop would not end.
std::string_view strip_leading_word(std::string_view s, std::string_view word) {
    while (s.starts_with(word)) s.remove_prefix(word.size());
    return trim(s);
}

// Expects a lower-cased key, because "chapter" is compared as is. The attempts go from strict to
// loose: for "chapter 3: the storm" the whole key and the rest "3: the storm" both fail
// parse_unsigned, then the leading "3" succeeds. Spelled-out numbers come last.
std::optional<std::uint64_t> chapter_number(std::string_view key) {
    if (auto n = parse_unsigned(key)) return n;
    const auto rest = strip_leading_word(key, "chapter");
    if (auto n = parse_unsigned(rest)) return n;
    if (auto digits = leading_digits(rest); !digits.empty()) {
        if (auto n = parse_unsigned(digits)) return n;
    }
    if (auto word = parse_number_word(rest)) return std::stoull(*word);
    return std::nullopt;
}

}  // namespace

// One leading plus is dropped, so "+7" gives 7 while "++7", "-7", " 7" and the empty string give
// nothing. A number too large for 64 bits also gives nothing instead of wrapping.
std::optional<std::uint64_t> tools::parse_unsigned(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

// The pointer leads into the caller's vector and is good only while that vector is unchanged.
// Without a book id the book of the first chapter is searched first.
const Chapter* resolve_chapter(const std::vector<Chapter>& chapters, std::string_view name,
                               const std::optional<std::string>& book_id) {
    const auto key = text::lower(name);
    std::string book;
    if (book_id) {
        book = *book_id;
    } else if (!chapters.empty()) {
        book = chapters.front().book_id;
    } else {
        return nullptr;
    }
    std::vector<const Chapter*> in_book;
    std::vector<const Chapter*> numbered;
    for (const auto& c : chapters) {
        if (c.book_id != book) continue;
        in_book.push_back(&c);
        // Front matter is left out of the numbering, so "chapter 1" is the first chapter after it,
        // in the order of the given vector.
        if (c.chapter_type != "front_matter") numbered.push_back(&c);
    }
    // A key that reads as a number is settled here and never reaches the name search: "1984" asks
    // for the 1984th chapter, and past the end the answer is null. Zero counts as one, which also
    // keeps the subtraction from wrapping.
    if (auto n = chapter_number(key)) {
        const auto index = std::max<std::uint64_t>(*n, 1) - 1;
        return index < numbered.size() ? numbered[index] : nullptr;
    }
    if (key == "front matter" || key == "frontmatter") {
        for (const auto* c : in_book) {
            if (c->chapter_type == "front_matter") return c;
        }
        for (const auto& c : chapters) {
            if (c.chapter_type == "front_matter") return &c;
        }
        return nullptr;
    }
    // Works on both the list of pointers and the vector of chapters. In the second case the
    // address is taken through a reference, so it points at the caller's element and not at a
    // copy.
    auto find_in = [&](const auto& list, bool exact) -> const Chapter* {
        for (const auto& entry : list) {
            const Chapter* c = nullptr;
            if constexpr (std::is_pointer_v<std::decay_t<decltype(entry)>>) {
                c = entry;
            } else {
                c = &entry;
            }
            const auto lowered = text::lower(c->name);
            if (exact ? lowered == key : text::contains(lowered, key)) return c;
        }
        return nullptr;
    };
    // The book goes before the match quality: a partial match inside the book wins over an exact
    // one in another book.
    if (const auto* c = find_in(in_book, true)) return c;
    if (const auto* c = find_in(in_book, false)) return c;
    if (const auto* c = find_in(chapters, true)) return c;
    return find_in(chapters, false);
}

// Tries the exact name, then a number, then a part of the name. A failed query counts as no match,
// so the next attempt still runs.
std::optional<std::string> resolve_book(Connection& conn, std::string_view name) {
    const auto key = text::lower(name);
    auto id_of = [](const store::Row& r) { return r.text(0); };
    // Books in sort order throughout, so two books of one name resolve to the first.
    if (auto exact =
            conn.query_optional("SELECT id FROM books WHERE LOWER(name) = ?1 ORDER BY sort_order LIMIT 1", id_of, key);
        exact && *exact) {
        return **exact;
    }
    const auto rest = strip_leading_word(key, "book");
    if (auto digits = leading_digits(rest); !digits.empty()) {
        std::int64_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size()) {
            // The offset is zero-based: "book 2" skips one row, and "book 0" is held at the first.
            // A number past the last book finds no row and falls through to the partial search.
            if (auto row = conn.query_optional("SELECT id FROM books ORDER BY sort_order LIMIT 1 OFFSET ?1", id_of,
                                               std::max<std::int64_t>(n - 1, 0));
                row && *row) {
                return **row;
            }
        }
    }
    // The key is escaped so that a percent sign or underscore in a title is matched literally.
    if (auto row = conn.query_optional(
            "SELECT id FROM books WHERE LOWER(name) LIKE ?1 ESCAPE '\\' ORDER BY sort_order LIMIT 1", id_of,
            "%" + store::escape_like(key) + "%");
        row && *row) {
        return **row;
    }
    return std::nullopt;
}

namespace tools {

// The two ids may come in either order. An empty optional means that no relationship fits; the
// error string is kept for database failures and for an ambiguous pair.
std::expected<std::optional<RelationshipMatch>, std::string> find_relationship_between(
    Connection& conn, const std::string& a_id, const std::string& b_id,
    const std::optional<std::string>& current_type) {
    auto stmt = conn.prepare_cached(
        "SELECT id, type, label, bidirectional FROM relationships WHERE (character_a_id = ?1 AND character_b_id = ?2) "
        "OR (character_a_id = ?2 AND character_b_id = ?1) ORDER BY created_at");
    if (!stmt) return std::unexpected(database_error(stmt.error()));
    if (auto bound = stmt->bind_all(a_id, b_id); !bound) return std::unexpected(database_error(bound.error()));
    std::vector<RelationshipMatch> rows;
    for (;;) {
        auto more = stmt->step();
        if (!more || !*more) break;  // a failing read only leaves rows out
        const auto row = stmt->row();
        auto id = row.required_text(0);
        auto type = row.required_text(1);
        if (!id || !type) continue;
        rows.push_back(RelationshipMatch{*id, *type, row.text(2), row.int64(3) != 0});
    }
    if (rows.empty()) return std::optional<RelationshipMatch>{};
    // With a type given, the earliest created relationship of that type is returned, and other
    // types are not offered instead.
    if (current_type) {
        for (const auto& r : rows) {
            if (r.type == *current_type) return std::optional(r);
        }
        return std::optional<RelationshipMatch>{};
    }
    // Without a type, only a single row is unambiguous. Two or more give an error that lists their
    // types, so the caller can repeat the call with one of them.
    if (rows.size() == 1) return std::optional(rows.front());
    std::vector<std::string> types;
    for (const auto& r : rows) types.push_back(r.type);
    return std::unexpected(fmt::format(
        "Multiple relationships exist between these characters ({}). Specify current_type to identify which one.",
        text::join(types, ", ")));
}

}  // namespace tools

}  // namespace tolvan::engine
