// The sequence rule: a number standing first on its line ("IV. The Ferry",
// "12.") heads a chapter when it continues a numbered sequence through the
// body, with text between, starting again under each division. A list inside
// a chapter, a date or a stray numeral breaks no sequence and heads nothing.

#include <algorithm>
#include <map>

#include "import/structure_detail.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// A heading or two may be missing from a sequence (a line the reader lost).
constexpr std::uint32_t kMaxNumberStep = 2;

bool divides(const Heading& h) { return h.can_parent && !h.contents && !h.bare_number; }

bool in_sequence(const Heading& h, char numbering) {
    return h.bare_number && !h.contents && h.numbering == numbering && h.number > 0;
}

// The longest sequence of one way of writing among headings [from, to): each
// number one or two past the one before. Headings with text after them count;
// a contents list's entries (no text between them) do not, so the body's
// sequence wins over the list that repeats it.
std::vector<std::size_t> longest_sequence(const std::vector<Heading>& headings, std::size_t from, std::size_t to,
                                          char numbering) {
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
        const auto [at, fresh] = ending.try_emplace(h.number, k);
        if (!fresh && score[at->second - from] < s) at->second = k;
        if (best == kNone || s > score[best - from]) best = k;
    }
    std::vector<std::size_t> chain;
    for (std::size_t k = best; k != kNone; k = previous[k - from]) chain.push_back(k);
    return chain;
}

}  // namespace

bool keep_numbered_sequence(std::vector<Heading>& headings) {
    constexpr std::string_view kNumberings = "1Ii";
    std::vector<bool> kept(headings.size(), false);
    // Per way of writing: the headings with text after them, then all.
    std::map<char, std::pair<std::size_t, std::size_t>> found;
    const auto sequence = [&](std::size_t from, std::size_t to) {
        for (const char numbering : kNumberings) {
            const auto found_here = longest_sequence(headings, from, to, numbering);
            // A roman numeral alone heads a chapter as the first of its division's.
            if (numbering != '1' && found_here.size() == 1 && headings[found_here.front()].number != 1) continue;
            for (const std::size_t k : found_here) {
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
    return dropped;
}

}  // namespace detection

std::vector<std::size_t> heading_lines(std::string_view whole) {
    using namespace detection;
    const Text text(whole);
    Budgets budgets;
    auto headings = chapter_headings(text, budgets);
    if (!headings) return {};
    mark_bodies(*headings, text.lines, true);
    for (const auto& range : anticipated_contents(text.lines, *headings)) {
        for (auto& h : *headings) h.contents = h.contents || (h.line >= range.begin && h.line < range.end);
    }
    keep_numbered_sequence(*headings);
    std::vector<std::size_t> out;
    for (const auto& h : *headings) {
        if (!h.contents) out.push_back(h.line);
    }
    return out;
}

}  // namespace tolvan::importer
