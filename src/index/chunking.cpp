// The document hash and the heading-aware chunker. Both decide what is stored:
// the hash whether a document must be embedded again, the chunker which
// passages a search can return. Lengths are UTF-8 bytes throughout.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include "index/index.hpp"
#include "util/siphash.hpp"
#include "util/unicode.hpp"

namespace tolvan::index {

namespace {

// ---- sections ----

struct Section {
    // Trimmed and not empty, with the heading line itself as its first line when there is one.
    std::string text;
    // The heading without its marks; unset for text before the first heading.
    std::optional<std::string> heading;
};

// One to three hashes and then a space, after any indentation. "#### Deep" and "#tag" are not
// headings and stay in the body of their section.
bool is_heading_line(std::string_view line) {
    const auto t = trim_start(line);
    return t.starts_with("# ") || t.starts_with("## ") || t.starts_with("### ");
}

// Collects lines until a heading closes the section before it. "Intro\n# One\ntext" gives "Intro"
// without a heading and "# One\ntext" under "One".
std::vector<Section> split_sections(std::string_view document) {
    std::vector<Section> sections;
    std::vector<std::string_view> pending;
    std::optional<std::string> heading;
    // Stores the pending lines under the heading in force at the moment of the call and drops a
    // blank section. It leaves pending as it is; the loop replaces it afterwards.
    const auto flush = [&] {
        std::string joined;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (i) joined += '\n';
            joined += pending[i];
        }
        const auto trimmed = trim(joined);
        if (!trimmed.empty()) sections.push_back({std::string(trimmed), heading});
    };
    for (std::string_view line : split_lines(document)) {
        if (!is_heading_line(line)) {
            pending.push_back(line);
            continue;
        }
        // Must run before heading is overwritten, or the finished section would be filed under its
        // successor's name.
        flush();
        auto name = trim_start(line);
        name.remove_prefix(std::min(name.find_first_not_of('#'), name.size()));
        heading = std::string(trim(name));
        // The new section starts with its own heading line, so the heading is embedded and found
        // along with the text.
        pending = {line};
    }
    flush();
    return sections;
}

// ---- chunks of one section ----

std::string_view overlap_tail(std::string_view t, std::size_t overlap) {
    // Needs overlap below t.size(), which merge_pieces checks, or the subtraction would wrap
    // around. The start then moves on past the next space to begin on a whole word: "the quick
    // brown fox" with overlap 7 starts at 12, finds the space at 15 and yields "fox".
    const std::size_t start = utf8_boundary_after(t, t.size() - overlap);
    const std::size_t space = t.find(' ', start);
    return t.substr(space == std::string_view::npos ? start : space + 1);
}

// Gives at least one piece, and an empty one between adjacent separators, so that joining the
// pieces with the separator restores the text.
std::vector<std::string_view> split_at(std::string_view s, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = s.find(separator, start);
        if (found == std::string_view::npos) break;
        pieces.push_back(s.substr(start, found - start));
        start = found + separator.size();
    }
    pieces.push_back(s.substr(start));
    return pieces;
}

// Fills a chunk greedily and starts the next with the tail of the last. With size 10, overlap 5
// and a space as separator, "aaaa", "bbbb", "cccc" become "aaaa bbbb" (9 bytes; 14 would be too
// many) and "bbbb cccc".
std::vector<std::string> merge_pieces(const std::vector<std::string_view>& pieces, std::string_view separator,
                                      std::size_t size, std::size_t overlap) {
    std::vector<std::string> chunks;
    std::string current;
    for (std::string_view piece : pieces) {
        const std::size_t candidate_length =
            current.empty() ? piece.size() : current.size() + separator.size() + piece.size();
        // The size limits joining only: a single piece longer than it is kept whole, and an
        // overlap tail is put before the next piece without measuring the two again.
        if (candidate_length > size && !current.empty()) {
            chunks.push_back(std::move(current));
            // current has just been moved from, so the tail is read from the stored chunk. The
            // reference holds until the next push_back.
            const std::string& appended = chunks.back();
            if (overlap > 0 && overlap < appended.size()) {
                current = std::string(overlap_tail(appended, overlap));
                current += separator;
                current += piece;
            } else {
                current = std::string(piece);
            }
        } else if (current.empty()) {
            current = std::string(piece);
        } else {
            current += separator;
            current += piece;
        }
    }
    if (!current.empty()) chunks.push_back(std::move(current));
    return chunks;
}

// Last resort for text no separator could divide. Each cut moves back to a character boundary; if
// that leaves nothing, because one character is longer than size, the whole character is taken so
// that p still advances. Windows do not overlap.
std::vector<std::string> fixed_windows(std::string_view s, std::size_t size) {
    std::vector<std::string> windows;
    std::size_t p = 0;
    while (p < s.size()) {
        std::size_t end = std::min(p + size, s.size());
        end = std::max(p, utf8_boundary_before(s, end));
        if (end == p) end = std::min(p + decode_utf8(s, p).length, s.size());
        windows.emplace_back(s.substr(p, end - p));
        p = end;
    }
    return windows;
}

// Tries separators from paragraph down to word and keeps the first that yields at least two
// chunks, so text is cut at the coarsest break that works.
std::vector<std::string> chunk_section(std::string_view section, std::size_t size, std::size_t overlap) {
    if (section.size() <= size) return {std::string(section)};
    for (std::string_view separator : {"\n\n", "\n", ". ", " "}) {
        const auto pieces = split_at(section, separator);
        if (pieces.size() < 2) continue;
        auto chunks = merge_pieces(pieces, separator, size, overlap);
        if (chunks.size() >= 2) return chunks;
    }
    return fixed_windows(section, size);
}

}  // namespace

std::string content_hash(std::string_view text) { return fmt::format("{:016x}", siphash13(text, true)); }

// Sections are cut one by one, so neither a chunk nor its overlap crosses a heading. A blank
// document gives an empty list.
std::vector<TextChunk> chunk_text(std::string_view document, std::uint32_t size, std::uint32_t overlap) {
    std::vector<TextChunk> chunks;
    for (auto& section : split_sections(document)) {
        for (auto& content : chunk_section(section.text, size, overlap)) {
            chunks.push_back({std::move(content), section.heading});
        }
    }
    return chunks;
}

}  // namespace tolvan::index
