#pragma once
// The one strict reader of the back ends' answers. A listed key given twice,
// null in a required key, a value of the wrong type, text after the top-level
// value and nesting deeper than 127 levels all refuse the whole body; keys a
// record does not list are skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tolvan::providers::wire {

inline constexpr int max_depth = 127;

// Parses one JSON text. A key repeated in an object is kept as a "discarded"
// value, which every accessor below refuses.
std::expected<json, std::string> parse_strict(std::string_view text);

// Raised by the accessors while a record is decoded; `decode` turns it into a
// reading failure.
struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses `text` and runs `reader` over the value; any refusal becomes the error text.
template <class T, class Reader>
std::expected<T, std::string> decode(std::string_view text, Reader reader) {
    auto parsed = parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    try {
        return reader(*parsed);
    } catch (const WireError& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

const json& object(const json& value, std::string_view record);
// The member, or nullptr when absent or null.
const json* optional_member(const json& obj, const char* key);
const json& required_member(const json& obj, const char* key);

// A model's text never holds a NUL: the text accessors drop every one, so
// nothing stored from an answer (a chat message, a summary, a tool's
// arguments) can hold one.
std::string as_string(const json& value, const char* key);
bool as_bool(const json& value, const char* key);
std::uint64_t as_count(const json& value, const char* key);
double as_number(const json& value, const char* key);
std::vector<float> as_vector(const json& value, const char* key);
const json& as_array(const json& value, const char* key);
// Any JSON value, held as a tree, its texts without NUL; refused when it
// repeats a key anywhere.
json as_any(const json& value, const char* key);
// Every NUL of the texts and keys of a value removed.
void drop_nul(json& value);

std::string required_string(const json& obj, const char* key);
std::optional<std::string> optional_string(const json& obj, const char* key);
bool required_bool(const json& obj, const char* key);
std::optional<std::uint64_t> optional_count(const json& obj, const char* key);
std::optional<double> optional_number(const json& obj, const char* key);

template <class T, class Reader>
std::vector<T> read_array(const json& value, const char* key, Reader reader) {
    const auto& array = as_array(value, key);
    std::vector<T> out;
    out.reserve(array.size());
    for (const auto& item : array) out.push_back(reader(item));
    return out;
}

}  // namespace tolvan::providers::wire
