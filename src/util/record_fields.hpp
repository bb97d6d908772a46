#pragma once
// Records read strictly from JSON, field by field, from one list of their
// fields. A record type R provides
//     template <class V> void visit_fields(R& r, V&& v)
// calling v(key, member, presence) once per field, in the order in which
// missing keys are reported. The readers over parsed values (import) and over
// text with positions (templates) share these lookups and refusal texts; the
// writer of the same lists is util/record_json.hpp.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvan::fields {

enum class Presence { Required, Optional };

template <class R>
std::size_t count(R& record) {
    std::size_t n = 0;
    visit_fields(record, [&](std::string_view, auto&, Presence) { ++n; });
    return n;
}

// Runs on_field(member, index) for the field named `key`; false when the
// record has none.
template <class R, class OnField>
bool find(R& record, std::string_view key, OnField&& on_field) {
    bool matched = false;
    std::size_t index = 0;
    visit_fields(record, [&](std::string_view name, auto& member, Presence) {
        if (!matched && key == name) {
            matched = true;
            on_field(member, index);
        }
        ++index;
    });
    return matched;
}

// The first required field whose index `seen` does not hold.
template <class R, class Seen>
std::optional<std::string_view> first_missing(R& record, const Seen& seen) {
    std::optional<std::string_view> missing;
    std::size_t index = 0;
    visit_fields(record, [&](std::string_view name, auto&, Presence presence) {
        if (!missing && presence == Presence::Required && !seen[index]) missing = name;
        ++index;
    });
    return missing;
}

inline std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
inline std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace tolvan::fields
