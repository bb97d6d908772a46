/*
 * Classifies, lowers, searches and joins text, and finds where sentences end. Both sentence
 * searches look for a full stop plus a follower character, take the word in front of it and pass
 * over the stop when that word is an abbreviation. Nothing here keeps state, and positions are
 * byte offsets into the text passed in.
 */
#include "engine/text_internal.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "util/unicode.hpp"

namespace tolvan::engine::text {

bool is_alnum(char32_t cp) {
    // The letter categories (Lu, Ll, Lt, Lm, Lo) and the number ones (Nd, Nl, No).
    constexpr std::uint32_t kLettersAndNumbers = U_GC_L_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & kLettersAndNumbers) != 0;
}

std::string lower(std::string_view s) { return to_lower_full(s); }

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    // Sized once: the joined sections of a prompt run to hundreds of kilobytes.
    std::size_t size = parts.empty() ? 0 : separator.size() * (parts.size() - 1);
    for (const auto& part : parts) size += part.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

namespace {

// The word that ends just before `dot`: back to the last space, without
// opening quotes or brackets.
std::string_view word_before(std::string_view s, std::size_t dot) {
    // A full stop at 0 has nothing before it, and `dot - 1` would wrap to `npos` and search the
    // whole text. In "met Mr. Hale" the stop is at 6, the space at 3, and the word is "Mr.".
    auto start = s.find_last_of(" \t\n\r", dot == 0 ? 0 : dot - 1);
    start = start == std::string_view::npos || dot == 0 ? 0 : start + 1;
    auto word = s.substr(start, dot + 1 - start);
    while (!word.empty() && (word.front() == '"' || word.front() == '\'' || word.front() == '(')) word.remove_prefix(1);
    return word;
}

bool ends_sentence(std::string_view s, std::size_t dot) { return !is_abbreviation(word_before(s, dot)); }

}  // namespace

bool is_abbreviation(std::string_view word) {
    static constexpr std::string_view kShortForms[] = {
        "mr.",  "mrs.", "ms.",  "mx.",  "dr.", "st.",  "mt.",  "ft.",  "prof.", "sr.", "jr.", "capt.", "col.",
        "gen.", "lt.",  "sgt.", "rev.", "fr.", "hon.", "gov.", "sen.", "rep.",  "vs.", "cf.", "e.g.",  "i.e."};
    // Tested before lowering, since only a capital counts as an initial: "J." passes, "j." does
    // not.
    if (word.size() == 2 && word[1] == '.' && word[0] >= 'A' && word[0] <= 'Z') return true;
    const auto lowered = lower_ascii(word);
    return std::ranges::find(kShortForms, std::string_view(lowered)) != std::end(kShortForms);
}

std::size_t first_sentence_end(std::string_view s, char follower) {
    const char stop[] = {'.', follower};
    const std::string_view mark(stop, 2);
    // In "Dr. Hale left. He" the stop at 2 is passed over and 13 is returned.
    for (auto p = s.find(mark); p != std::string_view::npos; p = s.find(mark, p + 1)) {
        if (ends_sentence(s, p)) return p;
    }
    return std::string_view::npos;
}

std::size_t last_sentence_end(std::string_view s, char follower) {
    const char stop[] = {'.', follower};
    const std::string_view mark(stop, 2);
    auto p = s.rfind(mark);
    // A rejected match at 0 ends the search, as `p - 1` would wrap and start again from the end.
    while (p != std::string_view::npos && !ends_sentence(s, p))
        p = p == 0 ? std::string_view::npos : s.rfind(mark, p - 1);
    return p;
}

}  // namespace tolvan::engine::text
