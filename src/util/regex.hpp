#pragma once
// Regular expressions over UTF-8 text: PCRE2 in UTF mode with Unicode
// properties, so "\s", "\w", "\d" and "\b" follow the Unicode tables.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

struct RegexMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    // Byte ranges of the capture groups (index 0 is the whole match); none
    // for a group that took no part.
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

    std::optional<std::string_view> group(std::string_view text, std::size_t n) const;
    // The group's text, or the empty text when it took no part.
    std::string_view group_or_empty(std::string_view text, std::size_t n) const;
};

class Regex {
public:
    // None when the pattern does not compile: for patterns built at run time.
    static std::optional<Regex> compile(std::string_view pattern);
    // A pattern that is a constant of the code; one that does not compile is
    // a programming error and stops the process.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The first match at or after `from`. A subject that is not valid UTF-8
    // or a match that runs out of its step limit counts as no match.
    std::optional<RegexMatch> find(std::string_view text, std::size_t from = 0) const;
    bool is_match(std::string_view text) const { return find(text).has_value(); }
    // Every non-overlapping match in order, at most `most` of them; an empty
    // match moves on by one whole character. The subject is checked once, so
    // the whole walk is linear in its length.
    std::vector<RegexMatch> find_all(std::string_view text, std::size_t most = SIZE_MAX) const;
    // Replaces every match; "$0" ... "$9" in the replacement stand for groups.
    std::string replace_all(std::string_view text, std::string_view replacement) const;
    std::string remove_all(std::string_view text) const { return replace_all(text, {}); }

private:
    struct Impl;
    explicit Regex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvan
