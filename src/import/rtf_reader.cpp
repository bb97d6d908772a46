#include <array>
#include <charconv>

#include "import/source_readers.hpp"
#include "import/text_util.hpp"

namespace tolvan::importer {

namespace {

constexpr std::array<std::string_view, 27> kSkippedDestinations{"info",
                                                                "pict",
                                                                "field",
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
                                                                "footnote",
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

char32_t cp1252(unsigned byte) {
    if (byte == 0xA0) return U' ';
    if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
    return byte;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text as characters: the reader walks code points, not bytes.
struct Chars {
    std::u32string text;
    explicit Chars(std::string_view utf8) {
        text.reserve(utf8.size());
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = decode_at(utf8, i);
            text.push_back(c.code);
            i += c.length;
        }
    }
};

class RtfReader {
public:
    explicit RtfReader(std::u32string_view in) : in_(in) {}

    std::string run() {
        while (pos_ < in_.size()) {
            const char32_t c = in_[pos_];
            if (c == U'{') {
                open_group();
            } else if (c == U'}') {
                if (skipping_ && depth_ == skip_depth_) skipping_ = false;
                --depth_;
                ++pos_;
            } else if (skipping_) {
                ++pos_;
            } else if (c == U'\r' || c == U'\n') {
                ++pos_;
            } else if (c == U'\\') {
                if (!control()) break;
            } else {
                append_utf8(out_, c);
                ++pos_;
            }
        }
        return squeeze_blank_lines(trim(out_));
    }

private:
    std::string_view::size_type remaining() const { return in_.size() - pos_; }

    // The run of ASCII letters starting at `at`.
    std::string letters_at(std::size_t at) const {
        std::string word;
        while (at < in_.size() && in_[at] < 0x80 && is_ascii_letter(static_cast<char>(in_[at]))) {
            word.push_back(static_cast<char>(in_[at]));
            ++at;
        }
        return word;
    }

    void open_group() {
        ++depth_;
        ++pos_;
        if (skipping_) return;
        if (pos_ + 1 < in_.size() && in_[pos_] == U'\\') {
            bool skip = in_[pos_ + 1] == U'*';
            if (!skip) {
                const std::string word = letters_at(pos_ + 1);
                for (const auto destination : kSkippedDestinations) {
                    if (word == destination) skip = true;
                }
            }
            if (skip) {
                skipping_ = true;
                skip_depth_ = depth_;
            }
        }
    }

    // One backslash sequence; false ends the document.
    bool control() {
        ++pos_;
        if (pos_ >= in_.size()) return false;
        const char32_t next = in_[pos_];
        if (next == U'\\' || next == U'{' || next == U'}') {
            append_utf8(out_, next);
            ++pos_;
            return true;
        }
        if (next == U'\'') {
            ++pos_;
            // Too short for a byte: the escape itself is dropped.
            if (remaining() < 2) return true;
            const int high = in_[pos_] < 0x80 ? hex_value(static_cast<char>(in_[pos_])) : -1;
            const int low = in_[pos_ + 1] < 0x80 ? hex_value(static_cast<char>(in_[pos_ + 1])) : -1;
            pos_ += 2;
            if (high >= 0 && low >= 0) append_utf8(out_, cp1252(static_cast<unsigned>(high * 16 + low)));
            return true;
        }
        const std::string word = letters_at(pos_);
        pos_ += word.size();
        std::string parameter;
        bool has_parameter = false;
        if (pos_ < in_.size() &&
            (in_[pos_] == U'-' || (in_[pos_] < 0x80 && is_ascii_digit(static_cast<char>(in_[pos_]))))) {
            has_parameter = true;
            if (in_[pos_] == U'-') {
                parameter.push_back('-');
                ++pos_;
            }
            // A run of digits; a huge run is kept whole only to be refused whole.
            while (pos_ < in_.size() && in_[pos_] < 0x80 && is_ascii_digit(static_cast<char>(in_[pos_]))) {
                if (parameter.size() < 32)
                    parameter.push_back(static_cast<char>(in_[pos_]));
                else
                    parameter = "x";  // too long for any number: malformed
                ++pos_;
            }
        }
        if (pos_ < in_.size() && in_[pos_] == U' ') ++pos_;
        apply(word, has_parameter ? std::optional<std::string>(parameter) : std::nullopt);
        return true;
    }

    void apply(const std::string& word, const std::optional<std::string>& parameter) {
        if (word == "par" || word == "pard") {
            out_ += "\n\n";
        } else if (word == "line") {
            out_ += "\n";
        } else if (word == "tab") {
            out_ += "\t";
        } else if (word == "emdash") {
            append_utf8(out_, 0x2014);
        } else if (word == "endash") {
            append_utf8(out_, 0x2013);
        } else if (word == "lquote") {
            append_utf8(out_, 0x2018);
        } else if (word == "rquote") {
            append_utf8(out_, 0x2019);
        } else if (word == "ldblquote") {
            append_utf8(out_, 0x201C);
        } else if (word == "rdblquote") {
            append_utf8(out_, 0x201D);
        } else if (word == "bullet") {
            append_utf8(out_, 0x2022);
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
            const auto code = static_cast<std::int64_t>(*value);
            if (code == 0x2028 || code == 0x2029) {
                out_ += "\n";
            } else if (code == 0xA0) {
                out_ += " ";
            } else if (code >= 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                append_utf8(out_, static_cast<char32_t>(code));
            }
        }
        // The fallback characters stand in for readers that know no \u.
        for (std::uint32_t n = 0; n < fallback_count_ && pos_ < in_.size(); ++n) {
            const char32_t c = in_[pos_];
            if (c == U'\\' || c == U'{' || c == U'}') break;
            ++pos_;
        }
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

    std::u32string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
    std::int64_t depth_ = 0;
    bool skipping_ = false;
    std::int64_t skip_depth_ = 0;
    std::uint32_t fallback_count_ = 1;
};

}  // namespace

std::string rtf_to_text(std::string_view bytes) {
    const Chars chars(bytes);
    return RtfReader(chars.text).run();
}

}  // namespace tolvan::importer
