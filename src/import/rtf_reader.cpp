/*
 * Turns RTF bytes into styled text in one forward pass, without building a tree. The main loop
 * looks at the current byte and hands braces, backslash sequences and plain characters to handlers
 * that move the shared position on themselves. Group depth decides where saved formatting, skipped
 * destinations and footnotes end. Ordinary characters pass through one emitting step into the main
 * text or the open note; finished notes wait in a list until a page or section break or the end. A
 * handler that meets the paragraph limit only records the failure, and the loop returns it after
 * that step.
 */
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>

#include "import/reader_limits.hpp"
#include "import/source_readers.hpp"
#include "import/styled_text.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {

namespace {

// A field's result is its visible text; only its instruction is skipped.
// Footnotes are read as notes.
constexpr std::array<std::string_view, 25> kSkippedDestinations{"info",
                                                                "pict",
                                                                "object",
                                                                "header",
                                                                "footer",
                                                                "fonttbl",
                                                                "headerl",
                                                                "headerr",
                                                                "footerl",
                                                                "footerr",
                                                                "fldinst",
                                                                "rsidtbl",
                                                                "mmathPr",
                                                                "colortbl",
                                                                "listtext",
                                                                "pgdsctbl",
                                                                "listtable",
                                                                "generator",
                                                                "datastore",
                                                                "themedata",
                                                                "datafield",
                                                                "stylesheet",
                                                                "latentstyles",
                                                                "listoverridetable",
                                                                "colorschememapping"};

// Windows-1252 0x80..0x9F; the five unassigned bytes map to themselves.
constexpr std::array<char32_t, 32> kCp1252High{0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one escaped byte. 0x93 is entry 0x13 of the table and gives 0x201C, a left double quote;
// bytes outside 0x80 to 0xA0 have the same number in Unicode. The non-breaking space becomes a
// plain one.
char32_t cp1252(unsigned byte) {
    if (byte == 0xA0) return U' ';
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hex digit, which the caller tests before it combines two digits.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Character formatting, saved at each group's opening brace and given back
// at its close.
struct CharState {
    bool bold = false;
    bool italic = false;
    bool hidden = false;
};

// Groups nested deeper than this share the formatting of this depth: no
// document needs them, and a hostile one could make the saved states huge.
constexpr std::size_t kMaxSavedStates = 4096;
// Characters read between two looks at the cancel flag.
constexpr std::uint32_t kCancelCheckInterval = 1 << 16;

// The state of one conversion. It keeps a view of the input and a reference to the control, so
// both must outlive it, and run() moves the result out, so an object serves for one run.
class RtfReader {
public:
    RtfReader(std::string_view in, const ReadControl& control) : in_(in), control_(control) {}

    ReadResult run() {
        std::uint32_t ticks = 0;
        while (pos_ < in_.size()) {
            // Skipped bytes are counted here too, so reading can be cancelled in the middle of a
            // large embedded picture.
            if (++ticks == kCancelCheckInterval) {
                ticks = 0;
                if (control_.cancelled()) return std::unexpected(std::string(kReadCancelledText));
            }
            const char c = in_[pos_];
            // Braces come before the skipping test, because the depth must be followed inside a
            // skipped group for its end to be found.
            if (c == '{') {
                open_group();
            } else if (c == '}') {
                close_group();
            } else if (skipping_) {
                ++pos_;
            } else if (c == '\r' || c == '\n') {
                // A bare line end in RTF only wraps the source and is no text; paragraphs come
                // from control words or from a backslash before the line end.
                ++pos_;
            } else if (c == '\\') {
                if (!control()) break;
            } else {
                // Unescaped bytes are read as UTF-8, while escaped ones go through the
                // Windows-1252 table.
                const auto decoded = decode_utf8(in_, pos_);
                pos_ += decoded.length;
                character(decoded.code);
            }
            if (failure_) return std::unexpected(std::move(*failure_));
        }
        // The input can stop inside a note. The note is ended first, since flush_notes() does
        // nothing while one is open and its words would be lost.
        if (in_note_) end_note();
        flush_notes();
        if (failure_) return std::unexpected(std::move(*failure_));
        return squeeze_blank_lines(trim(text_.take()));
    }

private:
    std::string_view::size_type remaining() const { return in_.size() - pos_; }

    // The run of ASCII letters starting at `at`.
    std::string_view letters_at(std::size_t at) const {
        std::size_t end = at;
        while (end < in_.size() && is_ascii_letter(in_[end])) ++end;
        return in_.substr(at, end - at);
    }

    // Where text goes at this moment. Code that must write to the main text even while a note is
    // read has to use text_ directly.
    StyledText& out() { return in_note_ ? note_ : text_; }

    void open_group() {
        ++depth_;
        ++pos_;
        pending_fallback_ = 0;
        // Saved before the return for skipped groups, so that each save has its restore:
        // close_group() applies the same depth test and also runs for skipped groups.
        if (depth_ > 0 && static_cast<std::uint64_t>(depth_) <= kMaxSavedStates) saved_.push_back(state_);
        if (skipping_) return;
        if (pos_ + 1 < in_.size() && in_[pos_] == '\\') {
            const bool starred = in_[pos_ + 1] == '*';
            // "{\*\footnote" as well as "{\footnote": writers mark it either way.
            const std::size_t word_at = starred ? pos_ + 3 : pos_ + 1;
            // In "{\*\footnote" the position is on the first backslash, the star is one further,
            // the second backslash two and the word three. The bounds test also keeps the start
            // given to letters_at() within the input.
            const bool has_word = !starred || (pos_ + 2 < in_.size() && in_[pos_ + 2] == '\\');
            const std::string_view word = has_word ? letters_at(word_at) : std::string_view();
            // Tested before the star can cause a skip. The control word itself is left for the
            // main loop, where apply() has no action for it. Inside an open note, an unstarred
            // footnote group simply adds its text to that note.
            if (word == "footnote" && !in_note_) {
                start_note();
                return;
            }
            // A starred destination is skipped whatever its word; one without a star only when it
            // is in the list.
            bool skip = starred;
            for (const auto destination : kSkippedDestinations) {
                if (!starred && word == destination) skip = true;
            }
            if (skip) {
                // Groups nested in a skipped one return earlier, so the recorded depth stays that
                // of the outermost skipped group.
                skipping_ = true;
                skip_depth_ = depth_;
            }
        }
    }

    void close_group() {
        ++pos_;
        pending_fallback_ = 0;
        // The depths were recorded after open_group() had counted the brace, so they are compared
        // before this one is taken off. In "{\rtf1{\info x}y}" the info group is recorded at depth
        // 2, its brace closes at depth 2, and "y" is read again at depth 1.
        if (skipping_ && depth_ == skip_depth_) skipping_ = false;
        if (in_note_ && depth_ == note_depth_) end_note();
        if (depth_ > 0 && static_cast<std::uint64_t>(depth_) <= kMaxSavedStates && !saved_.empty()) {
            state_ = saved_.back();
            saved_.pop_back();
        }
        --depth_;
    }

    // A footnote or endnote: its number stays in the text, its words wait
    // for the next page or section break, or the end.
    void start_note() {
        ++notes_;
        const std::string number = fmt::format("[{}]", notes_);
        // Keeps the number apart from the word before it: a first note after "word" gives "word
        // [1]".
        if (!text_.ends_in_space()) text_.append(U' ');
        text_.append_plain(number);
        in_note_ = true;
        note_depth_ = depth_;
    }

    void end_note() {
        in_note_ = false;
        // The added one counts a note that holds no paragraph mark of its own.
        note_paragraphs_ += note_.paragraphs() + 1;
        const std::string body = squeeze_blank_lines(trim(note_.take()));
        // notes_ is still this note's number, because no other note can start while one is open.
        // An empty note keeps its bare number, so the mark in the text has its counterpart.
        waiting_notes_.push_back(body.empty() ? fmt::format("[{}]", notes_) : fmt::format("[{}] {}", notes_, body));
        check_paragraphs();
    }

    void flush_notes() {
        // A page break inside a note must not set out the waiting notes; they stay until a break
        // outside it, or the end.
        if (waiting_notes_.empty() || in_note_) return;
        for (const auto& note : waiting_notes_) {
            text_.paragraph_break();
            text_.append_styled(note);
        }
        text_.paragraph_break();
        waiting_notes_.clear();
    }

    void check_paragraphs() {
        if (text_.paragraphs() + note_paragraphs_ > kMaxParagraphs) failure_ = too_many_paragraphs_text();
    }

    void paragraph() {
        out().paragraph_break();
        check_paragraphs();
    }

    void character(char32_t c) {
        if (pending_fallback_ > 0) {
            --pending_fallback_;
            return;
        }
        emit(c);
    }

    void emit(char32_t c) {
        // Hidden text is dropped here, so code that writes to out() without this method has to
        // test the flag itself.
        if (state_.hidden) return;
        out().set_style({state_.bold, state_.italic});
        out().append(c);
    }

    // One backslash sequence; false ends the document.
    bool control() {
        ++pos_;
        if (pos_ >= in_.size()) return false;
        const char next = in_[pos_];
        // Consumed here so that the main loop does not take an escaped brace for the start or end
        // of a group.
        if (next == '\\' || next == '{' || next == '}') {
            ++pos_;
            character(static_cast<unsigned char>(next));
            return true;
        }
        if (next == '\'') {
            ++pos_;
            // Too short for a byte: the escape itself is dropped.
            if (remaining() < 2) return true;
            const int high = hex_value(in_[pos_]);
            const int low = hex_value(in_[pos_ + 1]);
            pos_ += 2;
            // "\'93" gives 9 and 3, so byte 0x93. If either character is no hex digit, both are
            // passed over and nothing is written.
            if (high >= 0 && low >= 0) character(cp1252(static_cast<unsigned>(high * 16 + low)));
            return true;
        }
        pending_fallback_ = 0;
        // A backslash before a line end is a paragraph mark, as some editors write them.
        if (next == '\n' || next == '\r') {
            ++pos_;
            paragraph();
            return true;
        }
        if (const auto symbol = control_symbol(next)) {
            ++pos_;
            if (!symbol->empty()) {
                const auto decoded = decode_utf8(*symbol, 0);
                emit(decoded.code);
            }
            return true;
        }
        const std::string_view word = letters_at(pos_);
        pos_ += word.size();
        std::string parameter;
        bool has_parameter = false;
        if (pos_ < in_.size() && (in_[pos_] == '-' || is_ascii_digit(in_[pos_]))) {
            has_parameter = true;
            if (in_[pos_] == '-') {
                parameter.push_back('-');
                ++pos_;
            }
            // A run of digits; a huge run is kept whole only to be refused whole.
            while (pos_ < in_.size() && is_ascii_digit(in_[pos_])) {
                // Digits may be added again after the "x", but number parsing stops at that first
                // letter, so the value stays refused.
                if (parameter.size() < 32)
                    parameter.push_back(in_[pos_]);
                else
                    parameter = "x";  // too long for any number: malformed
                ++pos_;
            }
        }
        // One space ends a control word and is no text; a second one is.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        apply(word, has_parameter ? std::optional<std::string>(parameter) : std::nullopt);
        return true;
    }

    // The character a control symbol stands for (empty: nothing), or none
    // when the backslash starts a control word.
    static std::optional<std::string_view> control_symbol(char c) {
        switch (c) {
            case '~': return " ";  // non-breaking space, read as the readers read U+00A0
            case '_': return "-";  // non-breaking hyphen
            case '-':              // optional hyphen
            case ':':              // index subentry
            case '|':              // formula character
            case '*': return "";
            default: return std::nullopt;
        }
    }

    // Whether a formatting switch is on: no parameter or any but 0.
    static bool switched_on(const std::optional<std::string>& parameter) { return !parameter || *parameter != "0"; }

    // A border above or below a paragraph (\brdrt or \brdrb and then its
    // line style) makes it a rule; "\brdrnone" and the width, colour and
    // spacing words are no line.
    void border(std::string_view word) {
        const bool side = word == "brdrt" || word == "brdrb";
        // The line style must be the very next word. "\brdrt\brdrs" makes a rule, since the first
        // word sets border_side_ and the second finds it set; "\brdrl\brdrs" does not, as a left
        // border is no side of interest.
        if (border_side_ && word.starts_with("brdr") && word != "brdrnone" && word != "brdrw" && word != "brdrcf" &&
            word != "brdrl" && word != "brdrr" && word != "brdrbtw" && word != "brdrbar") {
            paragraph_rule_ = true;
        }
        border_side_ = side;
    }

    void apply(std::string_view word, const std::optional<std::string>& parameter) {
        // Called for each control word, since any word in between has to clear the remembered
        // border side.
        border(word);
        if (word == "par" || word == "pard") {
            // An empty paragraph that is a rule is a scene break, as a Word "* * *" becomes.
            if (word == "par" && paragraph_rule_ && out().paragraph_blank() && !state_.hidden) {
                // Clears the style so the asterisks do not take on bold or italic from the text
                // before.
                out().set_style({});
                out().append("* * *");
            }
            paragraph_rule_ = false;
            paragraph();
        } else if (word == "line") {
            out().line_break();
        } else if (word == "tab" || word == "cell" || word == "nestcell") {
            emit(U'\t');
        } else if (word == "row" || word == "nestrow") {
            out().line_break();
        } else if (word == "page" || word == "sect") {
            // The paragraph is closed first, so the notes follow the text of the page they belong
            // to.
            paragraph();
            flush_notes();
        } else if (word == "pagebb") {
            flush_notes();
        } else if (word == "b") {
            state_.bold = switched_on(parameter);
        } else if (word == "i") {
            state_.italic = switched_on(parameter);
        } else if (word == "v") {
            state_.hidden = switched_on(parameter);
        } else if (word == "plain") {
            // Ends hidden text as well as bold and italic.
            state_ = {};
        } else if (word == "emdash") {
            emit(0x2014);
        } else if (word == "endash") {
            emit(0x2013);
        } else if (word == "lquote") {
            emit(0x2018);
        } else if (word == "rquote") {
            emit(0x2019);
        } else if (word == "ldblquote") {
            emit(0x201C);
        } else if (word == "rdblquote") {
            emit(0x201D);
        } else if (word == "bullet") {
            emit(0x2022);
        } else if (word == "u") {
            unicode(parameter);
        } else if (word == "uc") {
            set_fallback_count(parameter);
        }
    }

    void unicode(const std::optional<std::string>& parameter) {
        std::optional<std::int64_t> value;
        if (parameter) {
            std::int32_t n = 0;
            const char* first = parameter->data();
            const char* last = first + parameter->size();
            auto [end, ec] = std::from_chars(first, last, n);
            if (ec == std::errc{} && end == last) value = n < 0 ? std::int64_t{n} + 65536 : std::int64_t{n};
        }
        if (value) {
            const auto code = *value;
            if (code >= 0xD800 && code <= 0xDBFF) {
                // Kept until the second half arrives; fallback characters in between do not clear
                // it. 0xD83D and then 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600. A second
                // half without a first writes nothing.
                high_surrogate_ = static_cast<char32_t>(code);
            } else if (code >= 0xDC00 && code <= 0xDFFF) {
                // The second half of a character past U+FFFF, written as a pair.
                if (high_surrogate_) emit(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (code - 0xDC00));
                high_surrogate_ = 0;
            } else if (code == 0x2028 || code == 0x2029) {
                high_surrogate_ = 0;
                // Bypasses emit(), so hidden text is tested here.
                if (!state_.hidden) out().line_break();
            } else if (code == 0xA0) {
                high_surrogate_ = 0;
                emit(U' ');
            } else if (code >= 0 && code <= 0x10FFFF) {
                high_surrogate_ = 0;
                emit(static_cast<char32_t>(code));
            }
        }
        // The fallback characters stand in for readers that know no \u; an
        // escaped byte counts as one of them.
        pending_fallback_ = fallback_count_;
    }

    void set_fallback_count(const std::optional<std::string>& parameter) {
        if (!parameter || parameter->empty()) return;
        std::string_view digits = *parameter;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        if (digits.empty()) return;
        std::uint32_t n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size()) fallback_count_ = n;
    }

    std::string_view in_;
    const ReadControl& control_;
    std::size_t pos_ = 0;
    StyledText text_;
    // Signed, because surplus closing braces take it below zero, where no formatting is saved or
    // restored.
    std::int64_t depth_ = 0;
    bool skipping_ = false;
    // Has a meaning only while skipping_ is set, as note_depth_ has only while in_note_ is.
    std::int64_t skip_depth_ = 0;
    std::uint32_t fallback_count_ = 1;
    std::uint32_t pending_fallback_ = 0;
    // Zero when no first half is waiting.
    char32_t high_surrogate_ = 0;
    CharState state_;
    std::vector<CharState> saved_;
    bool border_side_ = false;
    bool paragraph_rule_ = false;
    StyledText note_;
    bool in_note_ = false;
    std::int64_t note_depth_ = 0;
    int notes_ = 0;
    std::uint64_t note_paragraphs_ = 0;
    std::vector<std::string> waiting_notes_;
    std::optional<std::string> failure_;
};

}  // namespace

// Each call builds a new reader, so nothing carries over between documents.
ReadResult rtf_to_text(std::string_view bytes, const ReadControl& control) { return RtfReader(bytes, control).run(); }

}  // namespace tolvan::importer
