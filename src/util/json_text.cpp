#include "util/json_text.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "util/unicode.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvan {

namespace {

// The escape of each byte below 0x20 and of '"' and '\\'; empty for a byte
// that is written as it is.
constexpr std::array<std::string_view, 0x60> kEscapes = [] {
    std::array<std::string_view, 0x60> table{};
    constexpr std::array<std::string_view, 0x20> controls = {
        "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
        "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
        "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
        "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
    for (std::size_t i = 0; i < controls.size(); ++i) table[i] = controls[i];
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    return table;
}();

bool needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// The library's own text for what this does not write itself: floating point
// (its shortest form), bytes, a discarded value, and a string that is not
// valid UTF-8, refused or replaced as the library does it.
std::string library_text(const json& value, InvalidUtf8 invalid) {
    return invalid == InvalidUtf8::Replace ? value.dump(-1, ' ', false, json::error_handler_t::replace) : value.dump();
}

void append_string(std::string& out, const std::string& text, InvalidUtf8 invalid) {
    if (is_valid_utf8(text)) {
        append_json_string(out, text);
    } else {
        out += library_text(json(text), invalid);
    }
}

}  // namespace

std::size_t plain_json_run(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where the processor has the instructions: a
    // prompt of hundreds of kilobytes is scanned on every request.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1F);
    for (; i + 16 <= text.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, below_space), chunk);
        const __m128i found =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)), control);
        if (const int mask = _mm_movemask_epi8(found); mask != 0)
            return i + std::countr_zero(static_cast<unsigned>(mask));
    }
#endif
    // Eight bytes at a time: a word with no byte equal to a quote or a
    // backslash and none below 0x20 is skipped whole; the word that has one
    // is searched byte by byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t backslashes = word ^ (kOnes * '\\');
        const std::uint64_t found =
            ((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes) | ((word - kOnes * 0x20) & ~word);
        if (found & kHighs) break;
    }
    while (i < text.size() && !needs_escape(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

void append_json_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    for (;;) {
        const std::size_t run = plain_json_run(text);
        out.append(text.substr(0, run));
        if (run == text.size()) break;
        out += kEscapes[static_cast<unsigned char>(text[run])];
        text.remove_prefix(run + 1);
    }
    out += '"';
}

void append_json_text(std::string& out, const json& value, InvalidUtf8 invalid) {
    switch (value.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const json::object_t&>()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key, invalid);
                out += ':';
                append_json_text(out, member, invalid);
            }
            out += '}';
            return;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ',';
                first = false;
                append_json_text(out, element, invalid);
            }
            out += ']';
            return;
        }
        case json::value_t::string: append_string(out, value.get_ref<const std::string&>(), invalid); return;
        case json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case json::value_t::null: out += "null"; return;
        case json::value_t::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", value.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", value.get<std::uint64_t>());
            return;
        default: out += library_text(value, invalid); return;
    }
}

}  // namespace tolvan
