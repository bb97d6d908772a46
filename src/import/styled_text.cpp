/*
 * Builds marked-up text from characters that each carry a wanted style. White space waits in
 * pending_space_ until a visible character, ready-made text or a line end shows which side of a
 * marker it belongs on. restyle writes the markers by comparing the wanted style with applied_, so
 * a run of equally styled words shares one pair. Both breaks and take go through end_line first,
 * which closes open pairs and resets the line's flags.
 */
#include "import/styled_text.hpp"

#include <unicode/uchar.h>

#include "import/text_util.hpp"

namespace tolvan::importer {

namespace {

bool is_word_character(char32_t c) {
    if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return u_isalnum(static_cast<UChar32>(c));
}

}  // namespace

void StyledText::append(char32_t c) {
    if (is_white_space(c)) {
        append_utf8(pending_space_, c);
        return;
    }
    restyle(wanted_);
    // The slice drops the first and last byte of the literal form and leaves the joiner alone. For
    // two typed braces the first is already in out_, the joiner goes in here and the next line
    // adds the second; a third brace gets its own joiner.
    if (c == U'{' && last_was_brace_) out_ += kLiteralBraces.substr(1, kLiteralBraces.size() - 2);
    append_utf8(out_, c);
    last_was_brace_ = c == U'{';
    line_has_word_ = line_has_word_ || is_word_character(c);
    paragraph_has_text_ = true;
}

void StyledText::append(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = decode_utf8(utf8, i);
        append(c.code);
        i += c.length;
    }
}

void StyledText::append_plain(std::string_view utf8) {
    const TextStyle wanted = wanted_;
    wanted_ = {};
    append(utf8);
    wanted_ = wanted;
}

void StyledText::append_styled(std::string_view styled) {
    if (styled.empty()) return;
    restyle({});
    out_ += styled;
    line_has_word_ = true;
    paragraph_has_text_ = true;
    last_was_brace_ = false;
}

// Closes what `to` leaves off, writes the white space that waited, opens what
// `to` adds; bold stays outside italic.
void StyledText::restyle(TextStyle to) {
    if (!pending_space_.empty()) last_was_brace_ = false;
    if (to == applied_) {
        out_ += pending_space_;
        pending_space_.clear();
        return;
    }
    // Italic sits inside bold, so a change of bold has to close italic first and open it again:
    // going from bold italic to italic writes both closing markers, the space, then a new italic
    // marker.
    if (applied_.bold != to.bold) {
        if (applied_.italic) out_ += "{{/i}}";
        if (applied_.bold) out_ += "{{/b}}";
        out_ += pending_space_;
        if (to.bold) out_ += "{{b}}";
        if (to.italic) out_ += "{{i}}";
    } else {
        if (applied_.italic) out_ += "{{/i}}";
        out_ += pending_space_;
        if (to.italic) out_ += "{{i}}";
    }
    pending_space_.clear();
    applied_ = to;
    line_has_markers_ = true;
    last_was_brace_ = false;
}

void StyledText::end_line() {
    restyle({});
    if (line_has_markers_ && !line_has_word_) {
        std::string line = out_.substr(line_start_);
        for (const std::string_view marker : {"{{b}}", "{{/b}}", "{{i}}", "{{/i}}"})
            line = replace_all(line, marker, "");
        out_.resize(line_start_);
        out_ += line;
    }
    line_has_word_ = false;
    line_has_markers_ = false;
    last_was_brace_ = false;
}

void StyledText::line_break() {
    end_line();
    out_ += '\n';
    line_start_ = out_.size();
}

void StyledText::paragraph_break() {
    end_line();
    if (paragraph_has_text_) ++paragraphs_;
    paragraph_has_text_ = false;
    out_ += "\n\n";
    line_start_ = out_.size();
}

bool StyledText::ends_in_space() const {
    if (!pending_space_.empty()) return true;
    return out_.empty() || out_.back() == ' ' || out_.back() == '\n' || out_.back() == '\t';
}

// wanted_ is left alone, so a style set before the call still holds for the text that follows.
std::string StyledText::take() {
    end_line();
    std::string text = std::move(out_);
    out_.clear();
    pending_space_.clear();
    applied_ = {};
    line_start_ = 0;
    paragraph_has_text_ = false;
    paragraphs_ = 0;
    return text;
}

}  // namespace tolvan::importer
