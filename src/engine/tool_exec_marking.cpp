// Markdown prose as the editor's scene HTML, with the assistant's own text
// marked, and the anchor search of insertions.

#include <fmt/format.h>

#include "engine/text_internal.hpp"
#include "engine/tool_exec_internal.hpp"
#include "manuscript/scene_html.hpp"
#include "util/html_text.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine::tools {

namespace {

constexpr std::string_view kMarkOpen = "<span data-ai-authored=\"true\">";
constexpr std::string_view kMarkClose = "</span>";
// Appended as finished HTML, so a scene break never goes through escaping or marking.
constexpr std::string_view kSceneBreak = "<p class=\"scene-break\">***</p>";

// Gives at least one piece, and empty pieces are kept for the callers to drop. The pieces are
// views into s, and sep must not be empty, or the search would never move on.
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

// Lines of a piece: split at "\n" (a "\r" before it dropped), trimmed, blank ones left out.
std::vector<std::string> piece_lines(std::string_view piece) {
    std::vector<std::string> out;
    for (auto line : split_on(piece, "\n")) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line);
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

// Splitting into whole characters lets the comparisons below stop only between characters, so a
// span tag is never put inside a multi-byte sequence. The views point into s, which must outlive
// the result.
std::vector<std::string_view> code_points(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        auto [cp, n] = decode_utf8(s, pos);
        out.push_back(s.substr(pos, n));
        pos += n;
    }
    return out;
}

std::size_t common_prefix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
    return n;
}

// The limit must not exceed the length of either list, since the indexes are counted back from
// both ends without another check.
std::size_t common_suffix(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                          std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
    return n;
}

// Quotes stay as typed: the marked text goes back into the scene's prose,
// where the editor keeps them literal.
std::string escape(std::string_view s) { return escape_html_text(s, HtmlQuotes::Keep); }

// Empty text gives no span at all, so mark_text can join its three parts without testing for an
// empty one.
std::string marked(std::string_view s) {
    if (s.empty()) return {};
    return fmt::format("{}{}{}", kMarkOpen, escape(s), kMarkClose);
}

std::string join_points(const std::vector<std::string_view>& cps, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out.append(cps[i]);
    return out;
}

// No list at all means there is nothing to compare with, and the whole text is marked. An empty
// list means the original had no lines, and nothing is marked. Otherwise the text is marked as far
// as it agrees with a line of the original.
std::string mark_text(const std::string& t, const std::optional<std::vector<std::string>>& first) {
    if (!first) return marked(t);
    if (first->empty()) return escape(t);
    // An exact match is looked for in all lines first, so a merely similar line that comes earlier
    // cannot cause a partial marking.
    for (const auto& line : *first) {
        if (line == t) return marked(t);
    }
    const std::string* best = nullptr;
    std::size_t best_score = 0;
    for (const auto& line : *first) {
        if (!texts_mostly_overlap(t, line)) continue;
        const auto score = common_affix_len(t, line);
        // On equal scores the later line wins.
        if (!best || score >= best_score) {
            best = &line;
            best_score = score;
        }
    }
    // A line unlike any in the original stays unmarked but is still escaped.
    if (!best) return escape(t);
    const auto a = code_points(t);
    const auto b = code_points(*best);
    const auto p = common_prefix(a, b);
    // Taking the prefix off the limit keeps the two marked ends from overlapping. If the original
    // line has 15 characters and the text repeats them and adds 5, the prefix is 15 and the limit
    // 0, so just the 5 new characters stay unmarked.
    const auto s = common_suffix(a, b, std::min(a.size(), b.size()) - p);
    // With the original "The old cat slept by the fire" and the text "The old dog slept by the
    // fire", the prefix is 8 characters and the suffix 18. Both ends are marked, and "dog" stands
    // between them unmarked.
    return marked(join_points(a, 0, p)) + escape(join_points(a, p, a.size() - s)) +
           marked(join_points(a, a.size() - s, a.size()));
}

}  // namespace

// Texts under 12 bytes never count as similar, as a few shared letters would say little. From
// there on a third is enough: a shorter text of 29 bytes needs 9 shared characters at its ends.
// The length is in bytes and the shared part in characters, so multi-byte text needs a larger
// share.
bool texts_mostly_overlap(std::string_view text, std::string_view line) {
    const auto m = std::min(text.size(), line.size());
    if (m < 12) return false;
    return common_affix_len(text, line) >= m / 3;
}

// This is a score and not a length: prefix and suffix are counted independently and may cover the
// same characters, so two equal texts of 10 characters score 20. mark_text therefore works out its
// own split.
std::size_t common_affix_len(std::string_view text, std::string_view line) {
    const auto a = code_points(text);
    const auto b = code_points(line);
    return common_prefix(a, b) + common_suffix(a, b, std::min(a.size(), b.size()));
}

// The original is reduced to a flat list of its lines, so a line is recognised even when it has
// moved to another paragraph. Without an original, mark_text marks everything it is given.
std::string markdown_to_scene_html(std::string_view content, const std::optional<std::string>& original) {
    std::optional<std::vector<std::string>> first;
    if (original) {
        first.emplace();
        for (auto piece : split_on(*original, "\n\n")) {
            piece = trim(piece);
            if (piece.empty()) continue;
            for (auto& line : piece_lines(piece)) first->push_back(std::move(line));
        }
    }
    std::string html;
    auto element = [&](std::string_view tag, const std::string& t) {
        html += fmt::format("<{}>{}</{}>", tag, mark_text(t, first), tag);
    };
    // Blank lines separate the blocks. Extra newlines leave empty or padded pieces, which the trim
    // and the empty test below clear away.
    for (auto piece : split_on(content, "\n\n")) {
        piece = trim(piece);
        if (piece.empty()) continue;
        // Only a piece made up of nothing but the three signs is a scene break; the same signs
        // within a longer piece stay text.
        if (piece == "---" || piece == "***" || piece == "___") {
            html += kSceneBreak;
        } else if (piece.starts_with("### ")) {
            // The space after the signs belongs to the test, so "###Title" is written as a
            // paragraph. The heading takes in the whole rest of the piece.
            element("h3", std::string(piece.substr(4)));
        } else if (piece.starts_with("## ")) {
            element("h2", std::string(piece.substr(3)));
        } else if (piece.starts_with("# ")) {
            element("h1", std::string(piece.substr(2)));
        } else {
            // A single newline is enough to start a new paragraph, because each line that is not
            // blank gets its own element.
            for (const auto& line : piece_lines(piece)) element("p", line);
        }
    }
    return html;
}

// A space is written only when another character follows, and not at the very start, so both ends
// come out bare: "  a \n b " becomes "a b".
std::string collapse_whitespace(std::string_view value) {
    std::string out;
    bool in_space = false;
    std::size_t pos = 0;
    while (pos < value.size()) {
        auto [cp, n] = decode_utf8(value, pos);
        if (is_white_space(cp)) {
            in_space = true;
        } else {
            if (in_space && !out.empty()) out += ' ';
            in_space = false;
            out.append(value.substr(pos, n));
        }
        pos += n;
    }
    return out;
}

// Gives the offset just behind the closing tag, where new blocks can be inserted, or nothing if no
// such tag follows. In "<p>a</p><h2>b</h2>" from position 4 the candidates are 8 and 18, and 8 is
// returned.
std::optional<std::size_t> find_block_close_tag(std::string_view html, std::size_t position) {
    static constexpr std::string_view kTags[] = {"</p>",  "</h1>", "</h2>",         "</h3>", "</h4>",
                                                 "</h5>", "</h6>", "</blockquote>", "</li>"};
    std::optional<std::size_t> best;
    for (auto tag : kTags) {
        auto at = html.find(tag, position);
        if (at == std::string_view::npos) continue;
        const auto end = at + tag.size();
        if (!best || end < *best) best = end;
    }
    return best;
}

namespace {

// One character of a searched text and the html byte just after its source.
struct Mapped {
    std::string chars;
    std::vector<std::size_t> source_end;  // per byte of `chars`

    // Both members must keep the same length, since search_mapped uses a byte index of one in the
    // other. A lowered character may have a different number of bytes from its source, so every
    // byte of the piece gets the same html offset.
    void append(std::string_view piece, std::size_t end) {
        chars.append(piece);
        source_end.insert(source_end.end(), piece.size(), end);
    }
};

std::optional<std::size_t> search_mapped(const Mapped& m, std::string_view needle) {
    if (needle.empty()) return std::nullopt;
    auto at = m.chars.find(needle);
    if (at == std::string::npos) return std::nullopt;
    // The last byte of the match decides where it ends in the html. A needle of 3 bytes found at 5
    // reads entry 7.
    return m.source_end[at + needle.size() - 1];
}

}  // namespace

// Three searches run from strict to loose: as written, without regard to case, and without tags.
// The first hit settles the place, even if no closing tag follows it and the result is empty. The
// first occurrence is used when the anchor appears more than once.
std::optional<std::size_t> find_insert_position(std::string_view html, std::string_view raw_anchor) {
    const auto anchor = trim(raw_anchor);
    if (anchor.empty()) return std::nullopt;
    if (auto at = html.find(anchor); at != std::string_view::npos) {
        return find_block_close_tag(html, at + anchor.size());
    }

    // Letter case: each character lowered on its own keeps its html position.
    Mapped lowered;
    for (std::size_t pos = 0; pos < html.size();) {
        auto [cp, n] = decode_utf8(html, pos);
        lowered.append(text::lower(html.substr(pos, n)), pos + n);
        pos += n;
    }
    if (auto end = search_mapped(lowered, text::lower(anchor))) return find_block_close_tag(html, *end);

    // Tag-free: the scene's text as written, a space where tags separated
    // text, white space collapsed.
    struct Char {
        std::string text;
        std::size_t end;
        bool space;
    };
    class PlainChars : public manuscript::SceneHtmlHandler {
    public:
        std::vector<Char> chars;
        void open(std::string_view, std::span<const manuscript::SceneHtmlAttribute>) override { after_tag_ = true; }
        void close(std::string_view) override { after_tag_ = true; }
        // The offsets are those of the whole html, since text.begin is added to the position
        // within this stretch. Character references stay as written, because the source is read
        // and not a decoded text.
        void text(const manuscript::SceneHtmlText& text) override {
            for (std::size_t pos = 0; pos < text.source.size();) {
                auto [cp, n] = decode_utf8(text.source, pos);
                const std::size_t end = text.begin + pos + n;
                // The tag only sets a flag, and the space is added when text follows.
                // "<p>One.</p><p>Two.</p>" thus reads "one. two.", with no space at the front and
                // just one for several tags in a row.
                if (after_tag_ && !chars.empty()) chars.push_back({" ", end, true});
                after_tag_ = false;
                chars.push_back({text::lower(text.source.substr(pos, n)), end, is_white_space(cp)});
                pos += n;
            }
        }

    private:
        bool after_tag_ = false;
    };
    PlainChars reader;
    manuscript::read_scene_html(html, reader);
    const std::vector<Char>& plain = reader.chars;
    Mapped collapsed;
    bool pending_space = false;
    std::size_t space_end = 0;
    for (const auto& c : plain) {
        bool space = c.space;
        if (!space) {
            auto [cp, n] = decode_utf8(c.text, 0);
            space = is_white_space(cp);
        }
        if (space) {
            if (!pending_space) space_end = c.end;
            pending_space = true;
            continue;
        }
        // Leading space is dropped, and trailing space is never written, which is the form
        // collapse_whitespace gives the anchor. The needle never ends in a space, so the result is
        // always taken from a real character.
        if (pending_space && !collapsed.chars.empty()) collapsed.append(" ", space_end);
        pending_space = false;
        collapsed.append(c.text, c.end);
    }
    if (auto end = search_mapped(collapsed, collapse_whitespace(text::lower(anchor)))) {
        return find_block_close_tag(html, *end);
    }
    return std::nullopt;
}

}  // namespace tolvan::engine::tools
