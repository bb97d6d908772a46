/*
 * Walks one JSON text with a single byte offset, pos_, that only moves forward. Each value reader
 * peeks past blanks, picks its route from the next character, then either consumes the value or
 * leaves through fail with a byte offset, which describe later turns into a place a person can
 * find. The object and array templates in the header move the same offset and call back into these
 * readers for members and elements. skip_value checks a value's syntax without keeping it, and
 * invalid_type relies on that.
 */
#include "templates/json_cursor.hpp"

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace tolvan::templates::detail {

namespace {

// Only the four blanks JSON allows; isspace would also accept vertical tab and form feed.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Throws, so it never returns; that is why switch cases elsewhere can end in it without a break.
void JsonCursor::fail(std::string message, std::size_t at) const { throw ReadFault{std::move(message), at}; }

std::string JsonCursor::describe(const ReadFault& fault) const {
    std::size_t line = 1;
    std::size_t column = 1;
    const std::size_t end = std::min(fault.at, text_.size());
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text_[i]);
        if (byte == '\n') {
            ++line;
            column = 1;
        } else if ((byte & 0xC0) != 0x80) {
            ++column;  // characters, not bytes
        }
    }
    return fmt::format("{} at line {} column {}", fault.message, line, column);
}

void JsonCursor::skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
}

char JsonCursor::peek() {
    skip_blanks();
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

void JsonCursor::expect_end() {
    skip_blanks();
    if (pos_ != text_.size()) fail("trailing characters", pos_);
}

// Expects the offset to be on the value already, which holds because callers peek first. It names
// the type from the first character alone, then skips the whole value: `nul` where a string
// belongs fails inside skip_value with "expected `null`", while a complete `null` reaches the type
// message.
void JsonCursor::invalid_type(const char* expected) {
    const std::size_t at = pos_;
    const char c = peek();
    std::string found;
    switch (c) {
        case 'n': found = "null"; break;
        case 't': found = "boolean `true`"; break;
        case 'f': found = "boolean `false`"; break;
        case '"': found = "a string"; break;
        case '{': found = "a map"; break;
        case '[': found = "a sequence"; break;
        case '\0': fail("EOF while parsing a value", at);
        default:
            if (c == '-' || is_digit(c)) {
                found = "a number";
            } else {
                fail("expected value", at);
            }
    }
    // A malformed value is a syntax fault, reported as such.
    skip_value();
    fail(fmt::format("invalid type: {}, expected {}", found, expected), at);
}

// Reads four hex digits, most significant first, shifting the value left by four bits for each:
// 00e9 becomes 0xe, then 0xe9. The length test comes first so that the loop can index without
// checking.
std::uint32_t JsonCursor::hex4() {
    if (pos_ + 4 > text_.size()) fail("EOF while parsing a string", text_.size());
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text_[pos_++];
        value <<= 4;
        if (is_digit(c)) {
            value |= static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            fail("invalid escape", pos_ - 1);
        }
    }
    return value;
}

// Must be called with the offset on the opening quote, which it steps over unchecked. It returns
// the decoded text and leaves the offset just past the closing quote.
std::string JsonCursor::read_string() {
    ++pos_;  // the opening quote
    std::string out;
    for (;;) {
        if (pos_ >= text_.size()) fail("EOF while parsing a string", pos_);
        const char c = text_[pos_];
        if (c == '"') {
            ++pos_;
            return out;
        }
        if (static_cast<unsigned char>(c) < 0x20) fail("control character found while parsing a string", pos_);
        if (c != '\\') {
            out += c;
            ++pos_;
            continue;
        }
        // Kept because the offset moves on while the escape is read; surrogate and unknown-escape
        // faults then point at the backslash.
        const std::size_t escape_at = pos_;
        ++pos_;
        if (pos_ >= text_.size()) fail("EOF while parsing a string", pos_);
        switch (text_[pos_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = hex4();
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone trailing surrogate in hex escape", escape_at);
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    // At the end of the text substr gives a shorter piece, which differs from the
                    // two characters wanted, so a cut-off pair is refused here too.
                    if (text_.substr(pos_, 2) != "\\u") fail("lone leading surrogate in hex escape", escape_at);
                    pos_ += 2;
                    const std::uint32_t low = hex4();
                    if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape", escape_at);
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, cp);
                break;
            }
            default: fail("invalid escape", escape_at);
        }
    }
}

// Checks the number's form without computing it; u32_value cuts the digits out afterwards by
// offset.
void JsonCursor::skip_number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number", start);
    // A leading zero stands alone, so 01 stops after the 0 and the 1 is left for the caller to
    // refuse as a stray character.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number", pos_);
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail("invalid number", pos_);
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
}

void JsonCursor::literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) fail(fmt::format("expected `{}`", word), pos_);
    pos_ += word.size();
}

// The depth argument bounds the recursion, and so the stack: 128 is still read, 129 is refused
// before the value is looked at. Strings go through read_string even though the result is dropped,
// so bad escapes are still found.
void JsonCursor::skip_value(int depth) {
    if (depth > kMaxDepth) fail("recursion limit exceeded", pos_);
    const char c = peek();
    switch (c) {
        case '{':
            ++pos_;
            if (peek() == '}') {
                ++pos_;
                return;
            }
            for (;;) {
                if (peek() != '"') fail("key must be a string", pos_);
                (void)read_string();
                if (peek() != ':') fail("expected `:`", pos_);
                ++pos_;
                skip_value(depth + 1);
                const char next = peek();
                // Steps over the separator before testing it, hence the pos_ - 1 in the fault. At
                // the end of the text this passes the end by one, but that path always throws.
                ++pos_;
                if (next == ',') continue;
                if (next == '}') return;
                fail(next == '\0' ? "EOF while parsing an object" : "expected `,` or `}`", pos_ - 1);
            }
        case '[':
            ++pos_;
            if (peek() == ']') {
                ++pos_;
                return;
            }
            for (;;) {
                // After a comma another value is required, so `[1,]` fails here with "expected
                // value".
                skip_value(depth + 1);
                const char next = peek();
                ++pos_;
                if (next == ',') continue;
                if (next == ']') return;
                fail(next == '\0' ? "EOF while parsing a list" : "expected `,` or `]`", pos_ - 1);
            }
        case '"': (void)read_string(); return;
        case 't': literal("true"); return;
        case 'f': literal("false"); return;
        case 'n': literal("null"); return;
        case '\0': fail("EOF while parsing a value", pos_);
        default:
            if (c == '-' || is_digit(c)) return skip_number();
            fail("expected value", pos_);
    }
}

std::string JsonCursor::text_value() {
    if (peek() != '"') invalid_type("a string");
    return read_string();
}

// A first `n` commits to null: anything but the full word is a fault, not an absent value.
std::optional<std::string> JsonCursor::optional_text_value() {
    if (peek() == 'n') {
        literal("null");
        return std::nullopt;
    }
    if (peek() != '"') invalid_type("a string or null");
    return read_string();
}

std::vector<std::string> JsonCursor::text_list_value() {
    std::vector<std::string> out;
    array("a sequence", [&] { out.push_back(text_value()); });
    return out;
}

bool JsonCursor::bool_value() {
    const char c = peek();
    // Compares the word itself instead of calling literal, so that a misspelling such as `tru`
    // goes through invalid_type and comes out as a syntax fault.
    if (c == 't' && text_.substr(pos_, 4) == "true") {
        pos_ += 4;
        return true;
    }
    if (c == 'f' && text_.substr(pos_, 5) == "false") {
        pos_ += 5;
        return false;
    }
    invalid_type("a boolean");
}

std::uint32_t JsonCursor::u32_value() {
    const char c = peek();
    // Taken after peek, which has moved past the blanks; otherwise they would end up in digits.
    const std::size_t start = pos_;
    if (!is_digit(c)) invalid_type("u32");
    skip_number();
    const std::string_view digits = text_.substr(start, pos_ - start);
    std::uint64_t value = 0;
    for (const char d : digits) {
        // skip_number also accepts fractions and exponents, so 1.5 and 1e3 are turned down here at
        // their first non-digit.
        if (!is_digit(d)) fail(fmt::format("invalid type: floating point `{}`, expected u32", digits), start);
        value = value * 10 + static_cast<std::uint64_t>(d - '0');
        // Testing after every digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit sum cannot overflow however long the number is. 4294967295 passes and
        // 4294967296 is refused.
        if (value > UINT32_MAX) fail(fmt::format("invalid value: integer `{}`, expected u32", digits), start);
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace tolvan::templates::detail
