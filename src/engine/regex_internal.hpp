#pragma once
// A small RAII layer over PCRE2 for the routing rules and the metadata
// patterns: UTF-8 subjects, Unicode classes for \s, \w and \b.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::engine {

class Regex {
public:
    struct Match {
        std::size_t start = 0;
        std::size_t end = 0;
        // Byte ranges of capture groups 1, 2, ...; none for a group that did not take part.
        std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;

        // Group `index` as numbered in the pattern; 0 is the whole match.
        std::string_view group(std::string_view subject, std::size_t index) const;
    };

    // None when the pattern does not compile.
    static std::optional<Regex> compile(std::string_view pattern);

    bool search(std::string_view subject) const;
    std::optional<Match> first(std::string_view subject) const;
    std::vector<Match> find_all(std::string_view subject) const;
    std::string remove_all(std::string_view subject) const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<Code> code) : code_(std::move(code)) {}
    std::shared_ptr<Code> code_;
};

}  // namespace tolvan::engine
