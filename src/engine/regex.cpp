// Runs UTF-8 patterns through PCRE2 and reports matches as byte offsets into the subject, not as
// copied text. A Regex comes from compile, and its copies share one compiled pattern; find_all
// holds the match loop that first, search and remove_all build on. Because a match stores offsets
// only, it must be read against the subject it came from. The code unit width has to be defined
// before the PCRE2 header is included, since it selects the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "engine/regex_internal.hpp"

namespace tolvan::engine {

struct Regex::Code {
    pcre2_code* code = nullptr;
    ~Code() { pcre2_code_free(code); }
};

// A group that took no part and an index beyond the pattern's groups both give an empty view, the
// same as a group that matched nothing.
std::string_view Regex::Match::group(std::string_view subject, std::size_t index) const {
    if (index == 0) return subject.substr(start, end - start);
    // Groups are numbered from 1 as in the pattern; the list starts at group 1.
    if (index > groups.size() || !groups[index - 1]) return {};
    const auto [from, to] = *groups[index - 1];
    return subject.substr(from, to - from);
}

std::optional<Regex> Regex::compile(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                               &error, &offset, nullptr);
    if (!code) return std::nullopt;
    auto holder = std::make_shared<Code>();
    holder->code = code;
    return Regex(std::move(holder));
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> matches;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_->code, nullptr), &pcre2_match_data_free);
    std::size_t offset = 0;
    while (offset <= subject.size()) {
        // The whole subject is passed with a start offset, so \b and lookbehind still see the text
        // before it.
        const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                                   data.get(), nullptr);
        // A negative result means no further match or a matching error; either way the matches
        // found so far are returned.
        if (rc < 0) break;
        const auto* ov = pcre2_get_ovector_pointer(data.get());
        Match m;
        m.start = ov[0];
        m.end = ov[1];
        const auto count = pcre2_get_ovector_count(data.get());
        for (std::uint32_t i = 1; i < count; ++i) {
            if (ov[2 * i] == PCRE2_UNSET) {
                m.groups.emplace_back(std::nullopt);
            } else {
                m.groups.emplace_back(std::pair{ov[2 * i], ov[2 * i + 1]});
            }
        }
        matches.push_back(std::move(m));
        // Going on from the end keeps matches from overlapping. An empty match would repeat
        // forever there, so "x*" on "ab" is moved along and matches at 0, 1 and 2.
        if (ov[1] > ov[0]) {
            offset = ov[1];
        } else {
            // An empty match: step over one whole character.
            offset = ov[1] + 1;
            while (offset < subject.size() && (static_cast<unsigned char>(subject[offset]) & 0xC0) == 0x80) ++offset;
        }
    }
    return matches;
}

std::optional<Regex::Match> Regex::first(std::string_view subject) const {
    auto all = find_all(subject);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

bool Regex::search(std::string_view subject) const { return first(subject).has_value(); }

// Copies the gaps between matches, relying on find_all returning them in order without overlap.
std::string Regex::remove_all(std::string_view subject) const {
    std::string out;
    std::size_t pos = 0;
    for (const auto& m : find_all(subject)) {
        out.append(subject.substr(pos, m.start - pos));
        pos = m.end;
    }
    out.append(subject.substr(pos));
    return out;
}

}  // namespace tolvan::engine
