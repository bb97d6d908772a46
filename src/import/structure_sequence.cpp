// The sequence rule: a number standing first on its line ("IV. The Ferry",
// "12.") heads a chapter when it continues a numbered sequence through the
// body, with text between, starting again under each division. A list inside
// a chapter, a date or a stray numeral breaks no sequence and heads nothing.

#include <algorithm>
#include <functional>
#include <map>
#include <ranges>

#include "import/structure_detail.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool divides(const Heading& h) { return h.can_parent && !h.contents && !h.bare_number; }

bool in_sequence(const Heading& h, char numbering) {
    return h.bare_number && !h.contents && h.numbering == numbering && h.number > 0;
}

// The longest sequence of one way of writing among headings [from, to): each
// number one or two past the one before. Headings with text after them count;
// a contents list's entries (no text between them) do not, so the body's
// sequence wins over the list that repeats it. A sequence that starts again
// (`from_one`) starts at one.
std::vector<std::size_t> longest_sequence(const std::vector<Heading>& headings, std::size_t from, std::size_t to,
                                          char numbering, bool from_one) {
    std::vector<std::size_t> score(to - from, 0);
    std::vector<std::size_t> previous(to - from, kNone);
    // The best sequence ending at each value so far.
    std::map<std::uint32_t, std::size_t> ending;
    std::size_t best = kNone;
    for (std::size_t k = from; k < to; ++k) {
        const Heading& h = headings[k];
        if (!in_sequence(h, numbering)) continue;
        std::size_t& s = score[k - from];
        s = h.prose ? 1 : 0;
        for (std::uint32_t step = 1; step <= kMaxNumberStep && step < h.number + 1; ++step) {
            const auto before = ending.find(h.number - step);
            if (before == ending.end()) continue;
            const std::size_t with = score[before->second - from] + (h.prose ? 1 : 0);
            if (previous[k - from] == kNone || with > s) {
                s = with;
                previous[k - from] = before->second;
            }
        }
        if (from_one && previous[k - from] == kNone && h.number != 1) continue;
        const auto [at, fresh] = ending.try_emplace(h.number, k);
        if (!fresh && score[at->second - from] < s) at->second = k;
        if (best == kNone || s > score[best - from]) best = k;
    }
    std::vector<std::size_t> chain;
    for (std::size_t k = best; k != kNone; k = previous[k - from]) chain.push_back(k);
    std::ranges::reverse(chain);
    return chain;
}

// A book pasted after another, or a serial's parts, number their chapters
// from one again with no heading between: a reader sees one run of chapters
// after another. The longest run of a division heads its chapters; in the
// stretches before and after it, a run that starts at one does too, and so
// on, where its chapters are chapters' length and not a list's items (their
// text at least a share of the longest run's, per heading). Numbers inside a
// run's stretch that are not of it (a list in a chapter) are text. Each
// stretch is walked once it is found, within a bound on the walks of all of
// them together.
constexpr std::size_t kShareOfChapterText = 4;
constexpr std::size_t kWalksPerHeading = 1024;
constexpr std::size_t kMinFiguresAlone = 3;

struct Runs {
    const std::vector<Heading>& headings;
    // The words under each heading, to the next.
    const std::vector<std::uint64_t>& words;
    std::size_t walk_budget;

    std::uint64_t words_of(const std::vector<std::size_t>& run) const {
        std::uint64_t total = 0;
        for (const std::size_t k : run) total += words[k];
        return total;
    }

    std::vector<std::size_t> of(std::size_t from, std::size_t to, char numbering) {
        struct Stretch {
            std::size_t from;
            std::size_t to;
        };
        std::vector<std::size_t> out;
        std::vector<Stretch> stretches{{from, to}};
        // The longest run's words and headings.
        std::uint64_t main_words = 0;
        std::size_t main_size = 0;
        while (!stretches.empty()) {
            const Stretch stretch = stretches.back();
            stretches.pop_back();
            if (stretch.to - stretch.from > walk_budget) continue;
            walk_budget -= stretch.to - stretch.from;
            const bool again = main_size > 0;
            const auto run = longest_sequence(headings, stretch.from, stretch.to, numbering, again);
            if (run.empty()) continue;
            if (again) {
                const bool prose = std::ranges::any_of(run, [&](std::size_t k) { return headings[k].prose; });
                if (!prose || words_of(run) * kShareOfChapterText * main_size < main_words * run.size()) continue;
            } else if (numbering != '1' && run.size() == 1 &&
                       (headings[run.front()].number != 1 ||
                        headings[run.front()].title.find(':') == std::string::npos)) {
                // A roman numeral alone heads a chapter as the first of its
                // division's, with its title; "I" or "ONE" alone once is a
                // line of the story.
                continue;
            } else {
                main_words = words_of(run);
                main_size = run.size();
            }
            out.insert(out.end(), run.begin(), run.end());
            stretches.push_back({run.back() + 1, stretch.to});
            stretches.push_back({stretch.from, run.front()});
        }
        return out;
    }
};

// The number of a keyword heading, from its key ("part 9"); 0 for none.
std::uint32_t key_number(const Heading& h) {
    const auto space = h.key.rfind(' ');
    const std::string_view digits = space == std::string::npos ? "" : std::string_view(h.key).substr(space + 1);
    return all_digits(digits) && digits.size() < 9 ? static_cast<std::uint32_t>(std::stoul(std::string(digits))) : 0;
}

// Divisions count up too: one numbered past two after the chapters began,
// with none of its rank before it ("Part 9: Orpheus" in a catalogue after
// the last chapter), divides nothing. Whether any went.
bool drop_stray_divisions(std::vector<Heading>& headings) {
    std::vector<std::string_view> ranks;
    bool chapters = false;
    std::vector<bool> stray(headings.size(), false);
    for (std::size_t k = 0; k < headings.size(); ++k) {
        const Heading& h = headings[k];
        if (h.contents) continue;
        if (!divides(h) || h.named) {
            chapters = chapters || (h.prose && !h.can_parent);
            continue;
        }
        stray[k] = chapters && key_number(h) > kMaxNumberStep && std::ranges::find(ranks, h.rank) == ranks.end();
        ranks.push_back(h.rank);
    }
    if (std::ranges::none_of(stray, std::identity{})) return false;
    std::vector<Heading> kept;
    for (std::size_t k = 0; k < headings.size(); ++k) {
        if (!stray[k]) kept.push_back(std::move(headings[k]));
    }
    headings = std::move(kept);
    return true;
}

}  // namespace

bool keep_numbered_sequence(std::vector<Heading>& headings, const Lines& lines) {
    constexpr std::string_view kNumberings = "1Iiw";
    const bool strays = drop_stray_divisions(headings);
    std::vector<bool> kept(headings.size(), false);
    // Per way of writing: the headings with text after them, then all.
    std::map<char, std::pair<std::size_t, std::size_t>> found;
    std::vector<std::uint64_t> words(headings.size(), 0);
    for (std::size_t k = 0; k < headings.size(); ++k) {
        const std::size_t end = k + 1 < headings.size() ? headings[k + 1].line : lines.size();
        for (std::size_t i = headings[k].line + headings[k].span; i < end; ++i) words[k] += count_words(lines[i]);
    }
    Runs runs{headings, words, kWalksPerHeading * headings.size()};
    const auto sequence = [&](std::size_t from, std::size_t to) {
        for (const char numbering : kNumberings) {
            for (const std::size_t k : runs.of(from, to, numbering)) {
                kept[k] = true;
                found[numbering].first += headings[k].prose ? 1 : 0;
                ++found[numbering].second;
            }
        }
    };
    std::size_t from = 0;
    for (std::size_t k = 0; k < headings.size(); ++k) {
        if (!divides(headings[k])) continue;
        sequence(from, k);
        from = k + 1;
    }
    sequence(from, headings.size());
    // Figures alone head chapters where several do, through the divisions:
    // one or two are as likely a list's, a date's or a stray page's number.
    const auto alone = [&](std::size_t k) { return kept[k] && headings[k].figures_alone; };
    const auto indices = std::views::iota(std::size_t{0}, headings.size());
    if (std::ranges::count_if(indices, alone) < static_cast<std::ptrdiff_t>(kMinFiguresAlone)) {
        for (const std::size_t k : indices) {
            if (!alone(k)) continue;
            kept[k] = false;
            found['1'].first -= headings[k].prose ? 1 : 0;
            --found['1'].second;
        }
    }
    // One way of writing heads the chapters: a list numbered otherwise is a list.
    char chapters = 0;
    for (const auto& [numbering, count] : found) {
        if (chapters == 0 || count > found[chapters]) chapters = numbering;
    }
    std::vector<Heading> out;
    bool dropped = false;
    for (std::size_t k = 0; k < headings.size(); ++k) {
        const Heading& h = headings[k];
        if (h.bare_number && !h.contents && (!kept[k] || h.numbering != chapters)) {
            dropped = true;
            continue;
        }
        out.push_back(std::move(headings[k]));
    }
    headings = std::move(out);
    return dropped || strays;
}

std::vector<Heading> take_listed_numbers(std::vector<Heading>& headings) {
    std::vector<Heading> listed;
    if (std::ranges::none_of(headings, [](const Heading& h) { return !h.can_parent && !h.bare_number; })) return listed;
    for (auto& h : headings) {
        if (h.bare_number) listed.push_back(std::move(h));
    }
    std::erase_if(headings, [](const Heading& h) { return h.bare_number; });
    return listed;
}

}  // namespace detection

std::vector<std::size_t> heading_lines(std::string_view whole) {
    using namespace detection;
    const Text text(whole);
    Budgets budgets;
    auto headings = chapter_headings(text, budgets);
    if (!headings) return {};
    take_listed_numbers(*headings);
    mark_bodies(*headings, text.lines, true);
    for (const auto& range : anticipated_contents(text.lines, *headings)) {
        for (auto& h : *headings) h.contents = h.contents || (h.line >= range.begin && h.line < range.end);
    }
    keep_numbered_sequence(*headings, text.lines);
    std::vector<std::size_t> out;
    for (const auto& h : *headings) {
        if (!h.contents) out.push_back(h.line);
    }
    return out;
}

}  // namespace tolvan::importer
