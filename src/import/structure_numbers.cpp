// The numbers headings are counted in: digits, roman numerals and number
// words ("Twenty-One", "the FIRST"), and the keys that compare them however
// they are written ("CHAPTER IV" and "Chapter Four" share "chapter 4").

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "import/structure_detail.hpp"
#include "util/regex.hpp"

namespace tolvan::importer {
namespace detection {

namespace {

// A numeral as it is written: no letter more than three times over, and only
// the six subtractions ("IV", "XC", "CM" and the like).
constexpr std::string_view kRomanCheck = R"(^M{0,3}(CM|CD|D?C{0,3})(XC|XL|L?X{0,3})(IX|IV|V?I{0,3})$)";

// The index of an entry in these tables is its value, so the order must not change. Blank entries
// hold the place of values that have no word here.
constexpr std::array<std::string_view, 20> kUnits{
    "",    "one",    "two",    "three",    "four",     "five",    "six",     "seven",     "eight",    "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 20> kUnitOrdinals{
    "",           "first",     "second",    "third",       "fourth",     "fifth",     "sixth",
    "seventh",    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};
// Indexed by tens: "forty" stands at 4 and number_words_value multiplies by ten. Entries 0 and 1
// are blank because ten to nineteen are in kUnits.
constexpr std::array<std::string_view, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                                 "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 10> kTenOrdinals{"",         "",         "twentieth",  "thirtieth", "fortieth",
                                                        "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"};

// Returns the index of the word in the table, whatever its letter case. Blank entries are passed
// over, so an empty word gives nothing rather than a value.
std::optional<std::uint32_t> table_value(std::span<const std::string_view> table, std::string_view word) {
    const std::string lower = lower_ascii(word);
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (!table[i].empty() && lower == table[i]) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
}

bool is_separator_at(std::string_view text) {
    // Compared as whole strings, since the two long dashes take more than one byte in UTF-8.
    for (const std::string_view s : {".", ":", "-", "\u2013", "\u2014"}) {
        if (text.starts_with(s)) return true;
    }
    return false;
}

// Where a number may end: at the end, a space or a separator.
bool number_ends(std::string_view rest) {
    return rest.empty() || rest[0] == ' ' || rest[0] == '\t' || rest[0] == ',' || rest[0] == ')' ||
           is_separator_at(rest);
}

}  // namespace

// A digit smaller than the one after it is subtracted, the rest are added: "XIV" is 10 - 1 + 5 =
// 14. Nothing is validated here and an unknown letter counts as zero, so the numeral should pass
// is_roman_numeral first.
int roman_value(std::string_view numeral) {
    const auto digit = [](char c) {
        switch (c) {
            case 'I': return 1;
            case 'V': return 5;
            case 'X': return 10;
            case 'L': return 50;
            case 'C': return 100;
            case 'D': return 500;
            case 'M': return 1000;
            default: return 0;
        }
    };
    const std::string upper = ascii_upper(numeral);
    int total = 0;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const int v = digit(upper[i]);
        total += i + 1 < upper.size() && v < digit(upper[i + 1]) ? -v : v;
    }
    return total;
}

// Letter case is ignored, so "mix" passes as 1009. Every part of the pattern is optional, which
// lets an empty numeral pass too; numeral_length and leading_number rule that out before they
// call.
bool is_roman_numeral(std::string_view numeral) {
    static const Regex check{kRomanCheck};
    return check.is_match(ascii_upper(numeral));
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Splits after the leading ASCII letters, so "Twenty-One" gives "Twenty" and "-One". The word is
// empty when the text starts with anything else. Both parts are views into the text and must not
// outlive it.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && is_letter(text[n])) ++n;
    return {text.substr(0, n), text.substr(n)};
}

// Accepts "Four" and "FOUR" but not "four" or "FoUR". A single capital passes, because the rest is
// then empty.
bool heading_case(std::string_view word) {
    if (word.empty() || !(word[0] >= 'A' && word[0] <= 'Z')) return false;
    const auto rest = word.substr(1);
    return std::ranges::all_of(rest, [](char c) { return c >= 'a' && c <= 'z'; }) ||
           std::ranges::all_of(rest, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Takes one word only: "Twenty-First" is in neither table, so callers pass a single part of a
// compound.
bool is_ordinal(std::string_view word) {
    return table_value(kUnitOrdinals, word).has_value() || table_value(kTenOrdinals, word).has_value();
}

bool is_separator(std::string_view text) { return is_separator_at(text); }

std::string_view skip_separators(std::string_view text) {
    text = trim(text);
    for (bool again = true; again;) {
        again = false;
        for (const std::string_view s : {".", ":", "-", "\u2013", "\u2014"}) {
            if (text.starts_with(s)) {
                text = trim(text.substr(s.size()));
                again = true;
            }
        }
    }
    return text;
}

// Gives the length of the number at the start of the text, with a leading "the " counted in. For
// "Twenty-One: The Road" it is 10, and for "the FIRST" it is 9.
std::optional<std::size_t> number_word_length(std::string_view text) {
    std::size_t at = 0;
    const auto word_at = [&](std::size_t from) { return first_word(text.substr(from)).first; };
    if (auto the = word_at(0); lower_ascii(the) == "the" && text.size() > 4 && text[3] == ' ') at = 4;
    const auto first = word_at(at);
    if (first.empty()) return std::nullopt;
    std::size_t end = at + first.size();
    if (table_value(kTens, first)) {
        // "Twenty-One", "Twenty One"
        if (end < text.size() && (text[end] == '-' || text[end] == ' ')) {
            const auto unit = word_at(end + 1);
            // The fallback of 10 makes a missing word fail the same test as a unit that is too
            // large. In "Twenty Questions" the second word is no unit, so the number ends after
            // "Twenty" with length 6.
            if (!unit.empty() &&
                (table_value(kUnits, unit).value_or(10) < 10 || table_value(kUnitOrdinals, unit).value_or(10) < 10) &&
                number_ends(text.substr(end + 1 + unit.size()))) {
                return end + 1 + unit.size();
            }
        }
    } else if (!table_value(kUnits, first) && !is_ordinal(first)) {
        return std::nullopt;
    }
    // "the" goes with an ordinal only: "PART the FIRST".
    if (at > 0 && !is_ordinal(first)) return std::nullopt;
    return number_ends(text.substr(end)) ? std::optional(end) : std::nullopt;
}

// Accepts digits or a roman numeral, not number words: "IV. Home" gives 2, while "12b" gives
// nothing because no number may end before a letter.
std::optional<std::size_t> numeral_length(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) n = first_word(text).first.size();
    if (n == 0 || !number_ends(text.substr(n))) return std::nullopt;
    const auto numeral = text.substr(0, n);
    return all_digits(numeral) || is_roman_numeral(numeral) ? std::optional(n) : std::nullopt;
}

// Tries digits, then a roman numeral, then number words, and returns the length of the first that
// fits. Text that starts with a digit is settled here and never reaches the other two, so "3rd"
// gives nothing.
std::optional<std::size_t> leading_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text[0] >= '0' && text[0] <= '9') {
        std::size_t n = 0;
        while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
        return number_ends(text.substr(n)) ? std::optional(n) : std::nullopt;
    }
    const auto [word, after] = first_word(text);
    if (word.empty()) return std::nullopt;
    if (is_roman_numeral(word) && number_ends(after)) return word.size();
    if (const auto words = number_word_length(text)) return *words;
    return std::nullopt;
}

// Expects text already cut to the number, as number_word_length measures it. Cardinals and
// ordinals give the same value: "Twenty-One" and "the Twenty-First" are both 2 * 10 + 1 = 21.
std::optional<std::uint32_t> number_words_value(std::string_view text) {
    std::string_view rest = trim(text);
    if (const auto [the, after] = first_word(rest); lower_ascii(the) == "the" && after.starts_with(' ')) {
        rest = trim(after);
    }
    const auto [first, after] = first_word(rest);
    const auto unit = [](std::string_view word) {
        return table_value(kUnits, word) ? table_value(kUnits, word) : table_value(kUnitOrdinals, word);
    };
    if (const auto tens = table_value(kTens, first)) {
        // This return also guards the substr(1) below, which drops the hyphen or space and needs
        // at least one character.
        if (after.empty()) return *tens * 10;
        const auto ones = unit(first_word(after.substr(1)).first);
        return ones && *ones < 10 ? std::optional(*tens * 10 + *ones) : std::nullopt;
    }
    if (const auto tens = table_value(kTenOrdinals, first)) return *tens * 10;
    return unit(first);
}

// Any character that is not an ASCII letter starts a new word, so "TWENTY-ONE" becomes
// "Twenty-One". Other bytes are copied unchanged.
std::string capitalised_words(std::string_view text) {
    std::string out(text);
    bool start = true;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (is_letter(c)) {
            out[i] = start ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) : lower_ascii(c);
            start = false;
        } else {
            start = true;
        }
    }
    return out;
}

// Digits and roman numerals are returned as written, since capitalising would turn "IV" into "Iv".
// Number words are recased, and "the FIRST" becomes "the First".
std::string number_title(std::string_view number) {
    if (number.empty() || !is_letter(number[0]) || is_roman_numeral(number)) return std::string(number);
    std::string out = capitalised_words(number);
    if (out.starts_with("The ")) out[0] = 't';
    return out;
}

// The number must fill the whole text. Unless marked is set, each word must also pass
// heading_case, so a plain "twenty" is refused where "Twenty" gives 20.
std::optional<std::uint32_t> lone_number_word(std::string_view t, bool marked) {
    const auto length = number_word_length(t);
    if (!length || *length != t.size() || lower_ascii(first_word(t).first) == "the") return std::nullopt;
    for (std::size_t i = 0; i < t.size();) {
        const auto word = first_word(t.substr(i)).first;
        if (!word.empty() && !marked && !heading_case(word)) return std::nullopt;
        i += word.empty() ? 1 : word.size();
    }
    // Cardinals only: "FIRST" alone is no chapter's number.
    const auto cut = t.find_last_of(" -");
    // The last word decides: "Twenty-First" is cut at the hyphen and refused for "First".
    const auto last = first_word(t.substr(cut == std::string_view::npos ? 0 : cut + 1)).first;
    if (is_ordinal(last)) return std::nullopt;
    return number_words_value(t);
}

std::optional<std::uint32_t> number_value(std::string_view number) {
    if (all_digits(number)) {
        std::uint32_t n = 0;
        // Digits too large for 32 bits, such as 4294967296, give no value instead of a wrapped
        // one.
        if (std::from_chars(number.data(), number.data() + number.size(), n).ec == std::errc{}) return n;
        return std::nullopt;
    }
    if (is_roman_numeral(number)) return static_cast<std::uint32_t>(roman_value(number));
    return number_words_value(number);
}

// A number without a value keeps its lower-case text in the key, so such headings still compare by
// their wording.
std::string heading_key(std::string_view keyword, std::string_view number) {
    const auto value = number_value(number);
    return lower_ascii(keyword) + " " + (value ? std::to_string(*value) : lower_ascii(number));
}

}  // namespace detection

// Reads cardinals only, and the token must hold nothing else: ordinals, digits and a leading "the"
// give nothing.
std::optional<std::uint32_t> act_number_word(std::string_view token) {
    using detection::first_word;
    using detection::table_value;
    const auto [first, after] = first_word(token);
    const auto unit = table_value(detection::kUnits, first);
    if (after.empty()) {
        if (unit) return unit;
        return table_value(detection::kTens, first);
    }
    const auto tens = table_value(detection::kTens, first);
    if (!tens || (after[0] != '-' && after[0] != ' ')) return std::nullopt;
    const auto [second, rest] = first_word(after.substr(1));
    const auto ones = table_value(detection::kUnits, second);
    // "Twenty-One" passes and gives 21. "Twenty-Ten" fails because its second part is not below
    // ten, and "Twenty-One B" because text is left over.
    if (!rest.empty() || !ones || *ones >= 10) return std::nullopt;
    return *tens * 10 + *ones;
}

}  // namespace tolvan::importer
