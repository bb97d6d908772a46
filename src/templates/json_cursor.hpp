#pragma once
// A JSON pull reader that knows where it is: every refusal carries the line
// and column of the place it was found. Records are read field by field from
// a list of their fields (see read_record), so a repeated key, a missing key
// and a value of the wrong type are refused while reading, never after.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/record_fields.hpp"

namespace tolvan::templates::detail {

// The first fault of a reading; `at` is a byte offset into the text.
struct ReadFault {
    std::string message;
    std::size_t at;
};

class JsonCursor {
public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    [[noreturn]] void fail(std::string message, std::size_t at) const;
    // "{message} at line {} column {}" for a fault.
    std::string describe(const ReadFault& fault) const;

    std::size_t position() const { return pos_; }
    // The next non-blank character, or '\0' at the end.
    char peek();
    // Refuses anything but blanks after the top-level value.
    void expect_end();

    std::string text_value();
    std::optional<std::string> optional_text_value();
    std::vector<std::string> text_list_value();
    bool bool_value();
    std::uint32_t u32_value();
    // Reads and drops one well-formed value.
    void skip_value() { skip_value(0); }

    // Calls on_key(key, offset of the key) for each member, which must read
    // its value; then on_close(offset of the closing brace).
    template <class OnKey, class OnClose>
    void object(const char* expected, OnKey&& on_key, OnClose&& on_close);
    // Calls on_element() for each element, which must read it.
    template <class OnElement>
    void array(const char* expected, OnElement&& on_element);

private:
    void skip_blanks();
    std::string read_string();
    void skip_value(int depth);
    void skip_number();
    void literal(std::string_view word);
    [[noreturn]] void invalid_type(const char* expected);
    std::uint32_t hex4();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

// Nesting deeper than this is refused, for values that are skipped as well.
inline constexpr int kMaxDepth = 128;

template <class OnKey, class OnClose>
void JsonCursor::object(const char* expected, OnKey&& on_key, OnClose&& on_close) {
    if (peek() != '{') invalid_type(expected);
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded", pos_);
    ++pos_;
    if (peek() == '}') {
        on_close(pos_);
        ++pos_;
        --depth_;
        return;
    }
    for (;;) {
        if (peek() != '"') fail("key must be a string", pos_);
        const std::size_t key_at = pos_;
        std::string key = read_string();
        if (peek() != ':') fail("expected `:`", pos_);
        ++pos_;
        on_key(std::string_view(key), key_at);
        const char next = peek();
        if (next == ',') {
            ++pos_;
            continue;
        }
        if (next == '}') break;
        fail(next == '\0' ? "EOF while parsing an object" : "expected `,` or `}`", pos_);
    }
    on_close(pos_);
    ++pos_;
    --depth_;
}

template <class OnElement>
void JsonCursor::array(const char* expected, OnElement&& on_element) {
    if (peek() != '[') invalid_type(expected);
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded", pos_);
    ++pos_;
    if (peek() == ']') {
        ++pos_;
        --depth_;
        return;
    }
    for (;;) {
        on_element();
        const char next = peek();
        if (next == ',') {
            ++pos_;
            continue;
        }
        if (next == ']') break;
        fail(next == '\0' ? "EOF while parsing a list" : "expected `,` or `]`", pos_);
    }
    ++pos_;
    --depth_;
}

// ---- records from their field lists (util/record_fields.hpp) ----

using fields::Presence;

inline void read_value(JsonCursor& c, std::string& out) { out = c.text_value(); }
inline void read_value(JsonCursor& c, std::optional<std::string>& out) { out = c.optional_text_value(); }
inline void read_value(JsonCursor& c, std::vector<std::string>& out) { out = c.text_list_value(); }
inline void read_value(JsonCursor& c, bool& out) { out = c.bool_value(); }
inline void read_value(JsonCursor& c, std::uint32_t& out) { out = c.u32_value(); }

template <class R>
void read_value(JsonCursor& c, R& out);

template <class R>
void read_value(JsonCursor& c, std::vector<R>& out) {
    out.clear();
    c.array("a sequence", [&] {
        out.emplace_back();
        read_value(c, out.back());
    });
}

template <class R>
void read_value(JsonCursor& c, R& out) {
    std::bitset<32> seen;
    c.object(
        "a map",
        [&](std::string_view key, std::size_t key_at) {
            const bool known = fields::find(out, key, [&](auto& member, std::size_t index) {
                if (seen[index]) c.fail(fields::duplicate_field(key), key_at);
                seen[index] = true;
                read_value(c, member);
            });
            if (!known) c.skip_value();
        },
        [&](std::size_t close_at) {
            if (auto missing = fields::first_missing(out, seen)) c.fail(fields::missing_field(*missing), close_at);
        });
}

}  // namespace tolvan::templates::detail
