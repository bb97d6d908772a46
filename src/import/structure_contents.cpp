// Contents lists: a run of entries that comes again, in the same order, as
// the body's headings. The entries stand close together (a title line, a
// page number, an entry that wraps between them) where the body's headings
// have their chapters' text between them. However an entry is written, a
// list never becomes chapters, never stands above them as a division, and
// is never prose of the front matter.

#include <algorithm>
#include <map>
#include <optional>

#include "import/emphasis.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer::detection {

namespace {

// What may stand between two entries of one list: an entry's title and
// page number, a wrapped line, one line of description.
constexpr std::size_t kMaxLinesBetweenEntries = 4;
constexpr std::uint32_t kMaxWordsBetweenEntries = 40;

// Entries of one list: nothing between them but blank lines and a few
// short lines, a sentence only where it stands right under its entry (a
// sentence a blank line below a heading is a chapter's text).
bool listed_together(const Heading& a, const Heading& b, const Lines& lines) {
    std::size_t filled = 0;
    std::uint32_t words = 0;
    for (std::size_t i = a.line + a.span; i < b.line; ++i) {
        if (is_blank(lines[i])) continue;
        words = saturating_add(words, count_words(lines[i]));
        if (++filled > kMaxLinesBetweenEntries || words > kMaxWordsBetweenEntries) return false;
        if (prose_line(lines[i]) && i != a.line + a.span) return false;
    }
    return true;
}

bool is_contents_title(std::string_view line) {
    std::string t = lower_ascii(plain_heading(heading_text(line)));
    if (t.starts_with("# ")) t.erase(0, 2);
    while (!t.empty() && (t.back() == '.' || t.back() == ':')) t.pop_back();
    return t == "contents" || t == "table of contents";
}

// A list's last entry takes the lines of its paragraph: its title and page
// number under it.
std::size_t entry_end(const Heading& h, const Lines& lines, std::size_t limit) {
    std::size_t end = h.line + h.span;
    while (end < limit && !is_blank(lines[end])) ++end;
    return end;
}

}  // namespace

void mark_contents(std::vector<Heading>& headings, const Lines& lines) {
    const std::size_t n = headings.size();
    // Where each key stands, and the words before each heading (its own
    // line aside): the words from one heading to another are their difference.
    std::map<std::string_view, std::vector<std::size_t>> places;
    std::vector<std::uint64_t> words_before(n + 1, 0);
    for (std::size_t k = 0; k < n; ++k) {
        if (!headings[k].key.empty()) places[headings[k].key].push_back(k);
        const std::size_t end = k + 1 < n ? headings[k + 1].line : lines.size();
        words_before[k + 1] = words_before[k];
        for (std::size_t i = headings[k].line + headings[k].span; i < end; ++i) {
            words_before[k + 1] += count_words(lines[i]);
        }
    }
    // The first heading with `key` at or after `from`.
    const auto next_with = [&](const std::string& key, std::size_t from) -> std::optional<std::size_t> {
        const auto& at = places[key];
        const auto it = std::ranges::lower_bound(at, from);
        return it == at.end() ? std::nullopt : std::optional(*it);
    };
    std::vector<std::size_t> run_end(n + 1, n);
    for (std::size_t k = n; k-- > 1;) {
        run_end[k - 1] = listed_together(headings[k - 1], headings[k], lines) ? run_end[k] : k;
    }
    std::size_t a = 0;
    while (a < n) {
        // The list ends where its first entry comes again: the body may
        // follow it with nothing between.
        const auto again = headings[a].key.empty() ? std::nullopt : next_with(headings[a].key, a + 1);
        if (!again) {
            ++a;
            continue;
        }
        const std::size_t stop = std::min(*again, run_end[a]);
        // The entries found in order among the headings after the list.
        std::vector<std::size_t> entries;
        std::vector<std::size_t> found;
        for (std::size_t e = a, from = stop; e < stop; ++e) {
            const auto j = headings[e].key.empty() ? std::nullopt : next_with(headings[e].key, from);
            if (!j) continue;
            entries.push_back(e);
            found.push_back(*j);
            from = *j + 1;
        }
        // The body's headings have more text between them than the entries.
        const auto text_between = [&](const std::vector<std::size_t>& at) {
            return words_before[at.back()] - words_before[at.front()];
        };
        const bool list = stop - a >= 2 && entries.size() >= 2 && entries.front() == a &&
                          entries.size() * 2 >= stop - a && text_between(found) > text_between(entries);
        if (!list) {
            ++a;
            continue;
        }
        for (std::size_t k = a; k <= entries.back(); ++k) {
            headings[k].contents = true;
            headings[k].prose = false;
            headings[k].parent = false;
        }
        a = entries.back() + 1;
    }
}

Lines lines_outside(const Lines& lines, std::size_t begin, std::size_t end, const std::vector<LineRange>& ranges) {
    Lines out;
    for (std::size_t i = begin; i < end; ++i) {
        const auto inside = std::ranges::find_if(ranges, [&](const LineRange& r) { return i >= r.begin && i < r.end; });
        if (inside == ranges.end()) {
            out.push_back(lines[i]);
            continue;
        }
        // One blank line where the list stood.
        if (!out.empty() && !is_blank(out.back()) && inside->end < end && is_blank(lines[inside->end])) {
            out.push_back(lines[inside->end]);
        }
        i = inside->end - 1;
    }
    return out;
}

namespace {

// An entry's words as its heading has them: lower-cased letters and digits,
// without the heading's keyword, its number, a page number or dot leaders
// ("CHAPTER II.", "The House on the Dunes .... 27" and "Chapter 2: THE HOUSE
// ON THE DUNES" share "the house on the dunes").
struct Entry {
    std::string words;
    std::string number;
    std::string keyword = {};
};

Entry entry_of(std::string_view text) {
    const std::string plain = lower_ascii(plain_heading(heading_text(text)));
    std::string_view t = trim(plain);
    while (t.starts_with('#')) t = trim(t.substr(1));
    Entry entry;
    if (const auto [word, after] = first_word(t); after.starts_with(' ') && is_heading_keyword(word)) {
        entry.keyword = std::string(word);
        t = trim(after);
    }
    if (const auto length = leading_number(t)) {
        entry.number = heading_key("", t.substr(0, *length));
        t = skip_separators(t.substr(*length));
    }
    std::vector<std::string> words;
    std::string word;
    for (const char c : std::string(t) + " ") {
        if (is_letter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80) {
            word.push_back(c);
        } else if (c != '\'' && !word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    }
    // A page number closes an entry.
    while (!words.empty() && all_digits(words.back())) words.pop_back();
    for (const auto& w : words) entry.words += (entry.words.empty() ? "" : " ") + w;
    return entry;
}

// What a chapter is called, as an entry would name it: its own title after
// the divisions above it.
Entry chapter_entry(std::string_view title) {
    for (std::size_t at = title.rfind(", "); at != std::string_view::npos; at = title.rfind(", ", at - 1)) {
        const std::string_view rest = title.substr(at + 2);
        if (is_chapter_heading(rest) || is_named_chapter(rest)) return entry_of(rest);
        if (at == 0) break;
    }
    return entry_of(title);
}

// A line names a chapter by its words, or by its number where either has
// no words ("IV", "CHAPTER IV" over a title of its own); "BOOK I" never names
// a chapter I.
bool names(const Entry& line, const Entry& chapter) {
    if (!line.words.empty() && !chapter.words.empty()) {
        return line.words == chapter.words &&
               (line.number.empty() || chapter.number.empty() || line.number == chapter.number);
    }
    return !line.number.empty() && line.number == chapter.number &&
           (line.keyword.empty() || chapter.keyword.empty() || line.keyword == chapter.keyword);
}

}  // namespace

namespace {

// What may stand between a list's entries: a few blank lines, and short
// lines that are no entries (a page-number column's head, a wrapped line).
constexpr std::size_t kMaxBlanksBetweenEntries = 3;
constexpr std::size_t kMaxLinesBetweenNamed = 2;
// An entry names the next heading or one a little further: a list may
// leave a few out.
constexpr std::size_t kMaxHeadingsSkipped = 3;
// Entries before a list's first named heading: a preface, an introduction.
constexpr std::size_t kMaxEntriesUnnamed = 3;

// A short line between entries that is no sentence: a page number, a
// division's name, the end of a wrapped entry.
bool filler(std::string_view line) {
    const std::string t = plain_heading(heading_text(line));
    if (prose_line(t)) return false;
    std::string_view end = trim_end(t);
    while (!end.empty() && std::string_view("\"')").find(end.back()) != std::string_view::npos) end.remove_suffix(1);
    const bool capitals = std::ranges::none_of(t, [](char c) { return c >= 'a' && c <= 'z'; });
    return capitals || end.empty() || std::string_view(".!?").find(end.back()) == std::string_view::npos;
}

// The headings a list may name, each with its entry, and where to look them up.
struct Targets {
    std::vector<std::size_t> lines;
    std::vector<Entry> entries;
    std::vector<bool> divides;
    std::map<std::string, std::vector<std::size_t>> by_words;
    std::map<std::string, std::vector<std::size_t>> by_number;

    explicit Targets(const std::vector<Heading>& headings) {
        for (const auto& h : headings) {
            if (h.contents || !(h.prose || h.can_parent)) continue;
            const std::size_t t = lines.size();
            lines.push_back(h.line);
            entries.push_back(entry_of(h.title));
            divides.push_back(h.can_parent);
            if (!entries.back().words.empty()) by_words[entries.back().words].push_back(t);
            if (!entries.back().number.empty()) by_number[entries.back().number].push_back(t);
        }
    }

    // The first heading after line `after` that `entry` names.
    std::optional<std::size_t> first_named(const Entry& entry, std::size_t after) const {
        std::optional<std::size_t> first;
        const auto look = [&](const std::map<std::string, std::vector<std::size_t>>& index, const std::string& key) {
            const auto at = index.find(key);
            if (key.empty() || at == index.end()) return;
            for (const std::size_t t : at->second) {
                if (lines[t] <= after || !names(entry, entries[t])) continue;
                if (!first || t < *first) first = t;
                break;
            }
        };
        look(by_words, entry.words);
        look(by_number, entry.number);
        return first;
    }
};

}  // namespace

namespace {

// Where a joined entry starts: "II. " in capitals or digits, or a keyword
// and its number ("CHAPTER III").
bool opens_entry(std::string_view rest) {
    if (const auto [word, after] = first_word(rest);
        !word.empty() && heading_case(word) && is_heading_keyword(word) && after.starts_with(' ')) {
        return leading_number(trim(after)).has_value();
    }
    std::size_t n = 0;
    while (n < rest.size() &&
           ((rest[n] >= '0' && rest[n] <= '9') || std::string_view("IVXLC").find(rest[n]) != std::string_view::npos))
        ++n;
    const std::string_view number = rest.substr(0, n);
    if (n == 0 || n >= rest.size() || rest[n] != '.' || !(all_digits(number) || is_roman_numeral(number))) return false;
    return n + 1 == rest.size() || rest[n + 1] == ' ';
}

// One entry of a list per piece: a line of its own, or a piece of a line
// that holds several entries run together (a list a word processor joined
// into one paragraph), cut before each entry's number. A blank line is an
// empty piece.
struct Piece {
    std::size_t line = 0;
    std::string_view text;
};

std::vector<Piece> pieces_of(const Lines& lines) {
    std::vector<Piece> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim(lines[i]);
        std::size_t from = 0;
        // Only a line that opens with an entry holds more: a sentence ending
        // "in shoal 1." names no chapter.
        for (std::size_t p = 1; p < line.size() && opens_entry(line); ++p) {
            if (line[p - 1] != ' ' || !opens_entry(line.substr(p))) continue;
            // "BOOK I." is one entry: a number after its keyword opens none.
            const std::string_view before = trim(line.substr(from, p - from));
            const auto space = before.find_last_of(' ');
            if (is_heading_keyword(before.substr(space == std::string_view::npos ? 0 : space + 1))) continue;
            out.push_back({i, trim(line.substr(from, p - from))});
            from = p;
        }
        out.push_back({i, line.substr(from)});
    }
    return out;
}

}  // namespace

std::vector<LineRange> anticipated_contents(const Lines& lines, const std::vector<Heading>& headings) {
    const Targets targets(headings);
    if (targets.lines.size() < 2) return {};
    // Words before each line: the body's text between two headings against the list's.
    std::vector<std::uint64_t> words(lines.size() + 1, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) words[i + 1] = words[i] + count_words(lines[i]);
    const std::vector<Piece> pieces = pieces_of(lines);
    // A line of a list that names no heading: written as an entry is (a
    // number first, a chapter's name), and no heading of the body's.
    std::map<std::size_t, const Heading*> heading_at;
    for (const auto& h : headings) heading_at.emplace(h.line, &h);
    const auto left_over_entry = [&](std::string_view text, std::size_t line) {
        if (!filler(text)) return false;
        if (const auto at = heading_at.find(line); at != heading_at.end()) {
            const Heading& h = *at->second;
            return !h.prose && (!h.can_parent || h.named);
        }
        return !entry_of(text).number.empty() || is_front_matter_name(plain_heading(heading_text(text)));
    };

    std::vector<LineRange> ranges;
    for (std::size_t i = 0; i < pieces.size();) {
        const auto start =
            pieces[i].text.empty() ? std::nullopt : targets.first_named(entry_of(pieces[i].text), pieces[i].line);
        if (!start) {
            ++i;
            continue;
        }
        const std::size_t limit = targets.lines[*start];
        std::size_t next = *start + 1;
        std::size_t distinct = 1;
        std::size_t hits = 1;
        std::size_t last = i;
        std::size_t blanks = 0;
        std::size_t misses = 0;
        std::size_t widest_gap = 0;
        for (std::size_t j = i + 1; j < pieces.size() && pieces[j].line < limit; ++j) {
            if (pieces[j].text.empty()) {
                if (++blanks > kMaxBlanksBetweenEntries) break;
                continue;
            }
            widest_gap = std::max(widest_gap, blanks);
            blanks = 0;
            const Entry entry = entry_of(pieces[j].text);
            bool hit = false;
            for (std::size_t t = next; t < targets.lines.size() && t < next + kMaxHeadingsSkipped && !hit; ++t) {
                if (targets.lines[t] > pieces[j].line && names(entry, targets.entries[t])) {
                    hit = true;
                    next = t + 1;
                    ++distinct;
                } else if (targets.divides[t]) {
                    // A list may leave out chapters, never a book it goes on into.
                    break;
                }
            }
            // The second line of a two-line entry names the same heading.
            hit = hit || names(entry, targets.entries[next - 1]);
            if (hit) {
                ++hits;
                last = j;
                misses = 0;
            } else if (!filler(pieces[j].text) || ++misses > kMaxLinesBetweenNamed) {
                break;
            }
        }
        // Entries after the last that name no heading (a chapter the body
        // leaves out, or names otherwise) go with the list up to the body,
        // spaced as its entries are.
        for (std::size_t j = last + 1, gap = 0; j < pieces.size() && pieces[j].line < limit; ++j) {
            if (pieces[j].text.empty()) {
                if (++gap > widest_gap) break;
                continue;
            }
            gap = 0;
            if (!left_over_entry(pieces[j].text, pieces[j].line)) break;
            last = j;
        }
        std::size_t filled = 0;
        for (std::size_t k = i; k <= last; ++k) filled += pieces[k].text.empty() ? 0 : 1;
        const std::size_t first_line = pieces[i].line;
        const std::size_t last_line = pieces[last].line;
        const std::uint64_t list_words = words[last_line + 1] - words[first_line];
        const std::uint64_t body_words = words[targets.lines[next - 1]] - words[limit];
        if (distinct < 2 || hits * 2 < filled || body_words <= list_words) {
            ++i;
            continue;
        }
        std::size_t begin = first_line;
        for (std::size_t k = first_line, seen = 0; k > 0 && seen < kMaxEntriesUnnamed; --k) {
            if (is_blank(lines[k - 1])) continue;
            ++seen;
            if (is_contents_title(lines[k - 1])) {
                begin = k - 1;
                break;
            }
            if (!left_over_entry(lines[k - 1], k - 1)) break;
        }
        // The rest of the last entry's paragraph: its wrapped title, its page.
        std::size_t end = last_line + 1;
        while (end < limit && !is_blank(lines[end]) && filler(lines[end])) ++end;
        ranges.push_back({begin, end});
        while (i < pieces.size() && pieces[i].line < end) ++i;
    }
    return ranges;
}

std::vector<LineRange> contents_ranges(const std::vector<Heading>& kept, const Lines& lines) {
    std::vector<LineRange> ranges;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (!kept[k].contents) continue;
        if (kept[k].repeat) {
            ranges.push_back({kept[k].line, kept[k].line + kept[k].span});
            continue;
        }
        std::size_t last = k;
        while (last + 1 < kept.size() && kept[last + 1].contents && !kept[last + 1].repeat) ++last;
        std::size_t begin = kept[k].line;
        std::size_t before = begin;
        while (before > 0 && is_blank(lines[before - 1])) --before;
        if (before > 0 && is_contents_title(lines[before - 1])) begin = before - 1;
        const std::size_t limit = last + 1 < kept.size() ? kept[last + 1].line : lines.size();
        ranges.push_back({begin, entry_end(kept[last], lines, limit)});
        k = last;
    }
    // Lists whose entries the heading rules pass over (single-spaced, flush or
    // with wide gaps) are found by the headings they name.
    for (const auto& range : anticipated_contents(lines, kept)) ranges.push_back(range);
    std::ranges::sort(ranges, {}, &LineRange::begin);
    std::vector<LineRange> merged;
    for (const auto& range : ranges) {
        if (!merged.empty() && range.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::vector<LineRange> front_contents(const Lines& lines, const std::vector<ParsedChapter>& chapters) {
    std::vector<Entry> named;
    for (const auto& c : chapters) named.push_back(chapter_entry(c.title));
    std::vector<std::size_t> hits;
    std::size_t next = 0;
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < lines.size() && !named.empty(); ++i) {
        if (is_blank(lines[i])) continue;
        const Entry entry = entry_of(lines[i]);
        if (entry.words.empty() && entry.number.empty()) continue;
        // The chapter this line names: the next, or one a little further
        // (a list may leave some out), or the one named on the line before.
        bool hit = false;
        for (std::size_t c = next; c < named.size() && c < next + 3 && !hit; ++c) {
            if (names(entry, named[c])) {
                hit = true;
                next = c + 1;
                ++distinct;
            }
        }
        if (!hit && next > 0 && names(entry, named[next - 1])) hit = true;
        if (hit) hits.push_back(i);
    }
    if (distinct < 2) return {};
    // The list runs from its first entry to its last, most of its lines entries.
    const std::size_t first = hits.front();
    const std::size_t last = hits.back();
    std::size_t filled = 0;
    for (std::size_t i = first; i <= last; ++i) filled += is_blank(lines[i]) ? 0 : 1;
    if (hits.size() * 2 < filled) return {};
    std::size_t begin = first;
    for (std::size_t i = first, seen = 0; i > 0 && seen < 3; --i) {
        if (is_blank(lines[i - 1])) continue;
        ++seen;
        if (is_contents_title(lines[i - 1])) {
            begin = i - 1;
            break;
        }
        if (prose_line(lines[i - 1])) break;
    }
    std::size_t end = last + 1;
    while (end < lines.size() && !is_blank(lines[end])) ++end;
    return {{begin, end}};
}

void set_apart_front_contents(ParsedManuscript& parsed) {
    if (!parsed.front_matter_is_prose) return;
    const Lines lines = split_lines(parsed.front_matter);
    const auto ranges = front_contents(lines, parsed.chapters);
    if (ranges.empty()) return;
    const Lines rest = lines_outside(lines, 0, lines.size(), ranges);
    parsed.front_matter_is_prose = front_matter_is_prose(rest, rest.size());
    if (parsed.front_matter_is_prose) parsed.front_matter = joined_trimmed(rest, 0, rest.size());
}

}  // namespace tolvan::importer::detection
