// Number words and excerpts shared with the tool executors.

#include "engine/number_words.hpp"

#include <array>
#include <charconv>

#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

namespace {

// A word's value is its index plus one, and both tables are searched with the same index, so they
// must keep the same order and length.
constexpr std::array<std::string_view, 20> kCardinals = {
    "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",     "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};
constexpr std::array<std::string_view, 20> kOrdinals = {
    "first",     "second",    "third",       "fourth",     "fifth",      "sixth",      "seventh",
    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",    "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth", "twentieth"};

}  // namespace

std::optional<std::string> parse_number_word(std::string_view value) {
    // Three bytes is the shortest word in the tables ("one") and eleven the longest
    // ("seventeenth"), so other lengths are turned away before lowercasing.
    if (value.size() < 3 || value.size() > 11) return std::nullopt;
    const auto lowered = text::lower(value);
    for (std::size_t i = 0; i < kCardinals.size(); ++i) {
        if (lowered == kCardinals[i] || lowered == kOrdinals[i]) return std::to_string(i + 1);
    }
    return std::nullopt;
}

std::optional<std::int32_t> parse_number_or_word(std::string_view value) {
    auto digits = value;
    // std::from_chars accepts a minus sign but not a plus, so one leading plus is removed first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::int32_t n = 0;
    if (!digits.empty() && digits.front() != '+') {
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The number must use up the whole text: "3rd" stops early, and a value too large for 32
        // bits sets an error. Both then fail as words too and return nothing.
        if (ec == std::errc{} && end == digits.data() + digits.size()) return n;
    }
    if (auto word = parse_number_word(value)) return std::stoi(*word);
    return std::nullopt;
}

// Trimming comes first so that leading blank lines do not produce an empty excerpt. The result is
// a view, so the text passed in must outlive it.
std::string_view first_line_excerpt(std::string_view value) {
    auto line = trim(value);
    if (auto nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    if (line.size() <= 200) return line;
    const auto head = cut_utf8(line, 200);
    if (auto space = head.rfind(' '); space != std::string_view::npos) return head.substr(0, space);
    return head;
}

}  // namespace tolvan::engine
