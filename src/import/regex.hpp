#pragma once
// Regular expressions for the import readers and the structure detection:
// PCRE2 in UTF mode with Unicode properties, so "\s", "\d" and "\b" follow
// the Unicode tables. Patterns are constants of the code; one that does not
// compile is a programming error and stops the process.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::importer {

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
    // Every non-overlapping match in order, at most `most` of them.
    std::vector<RegexMatch> find_all(std::string_view text, std::size_t most = SIZE_MAX) const;
    // Replaces every match; "$1" ... "$9" in the replacement stand for groups.
    std::string replace_all(std::string_view text, std::string_view replacement) const;

private:
    // `checked`: the subject is known to be valid UTF-8 already.
    std::optional<RegexMatch> find_at(std::string_view text, std::size_t from, bool checked) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvan::importer
