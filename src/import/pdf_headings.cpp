// Numbered headings as the PDF reader meets them at a page's top: the one
// place it asks the structure detection what a heading's number is.
#include <charconv>

#include "import/pdf_layout.hpp"
#include "import/structure_detail.hpp"

namespace tolvan::importer::pdf {

std::optional<HeadingNumber> sequence_heading_number(std::string_view line) {
    using namespace detection;
    const std::string text = heading_text(line);
    const std::string_view t = text;
    std::string_view number = t;
    std::string rank = "chapter";
    const auto [word, after] = first_word(t);
    const bool keyword =
        is_heading_keyword(word) && heading_case(word) && (after.starts_with(' ') || after.starts_with('\t'));
    if (keyword) {
        rank = lower_ascii(word);
        number = trim(after);
    }
    const auto length = leading_number(number);
    if (!length) return std::nullopt;
    // Without its keyword a number heads a chapter alone or before a
    // separated title ("IV", "12. The Storm"): "12 The House" is a page's
    // number over its running head.
    const std::string_view rest = trim(number.substr(*length));
    if (!keyword && !rest.empty() && !is_separator(rest)) return std::nullopt;
    const std::string key = heading_key(rank, number.substr(0, *length));
    const std::string_view value = std::string_view(key).substr(rank.size() + 1);
    HeadingNumber found{std::move(rank), 0};
    if (std::from_chars(value.data(), value.data() + value.size(), found.value).ec != std::errc{} || found.value == 0) {
        return std::nullopt;
    }
    return found;
}

}  // namespace tolvan::importer::pdf
