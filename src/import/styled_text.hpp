#pragma once
// Imported text written a character at a time with the bold and italic style
// of each, as the RTF and Word readers find it. The "{{b}}"/"{{i}}" markers
// close at every line end and open again after it, so a pair never holds a
// line break; they wrap only what is visible (white space between two styled
// words stays outside a pair, a line with no letter or digit has none), and a
// literal "{{" typed in the source is kept apart from them.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvan::importer {

struct TextStyle {
    bool bold = false;
    bool italic = false;
    bool operator==(const TextStyle&) const = default;
};

class StyledText {
public:
    // The style of the characters appended from now on.
    void set_style(TextStyle style) { wanted_ = style; }

    void append(char32_t c);
    void append(std::string_view utf8);
    // Text in no style, such as a note's number.
    void append_plain(std::string_view utf8);
    // Text that already holds its markers (a note built by another StyledText).
    void append_styled(std::string_view styled);
    void line_break();
    void paragraph_break();

    // Whether nothing but white space was appended since the last paragraph break.
    bool paragraph_blank() const { return !paragraph_has_text_; }
    bool ends_in_space() const;
    // Paragraph breaks that ended a paragraph holding text.
    std::uint64_t paragraphs() const { return paragraphs_; }
    std::uint64_t size() const { return out_.size() + pending_space_.size(); }

    // The text, every open pair closed; the builder starts over.
    std::string take();

private:
    void restyle(TextStyle to);
    void end_line();

    std::string out_;
    std::string pending_space_;
    TextStyle applied_;
    TextStyle wanted_;
    bool last_was_brace_ = false;
    std::size_t line_start_ = 0;
    bool line_has_word_ = false;
    bool line_has_markers_ = false;
    bool paragraph_has_text_ = false;
    std::uint64_t paragraphs_ = 0;
};

}  // namespace tolvan::importer
