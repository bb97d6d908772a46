#pragma once
// A record's JSON object from its field list. The record type provides
//     template <class V> void visit_fields(R& r, V&& v)
// calling v(key, member, ...) once per field, found by the record's
// namespace; the members come out in the list's order, an absent optional as
// null. Whatever follows the member (a presence, a column rule) is for the
// readers of the same list.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/json.hpp"

namespace tolvan::fields {

template <class R>
json to_json(const R& record);

template <class T>
json value_json(const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return json(value);
    } else if constexpr (requires { value.has_value(); }) {
        return value ? value_json(*value) : json(nullptr);
    } else if constexpr (requires { value.begin(); }) {
        json out = json::array();
        for (const auto& element : value) out.push_back(value_json(element));
        return out;
    } else {
        return to_json(value);
    }
}

template <class R>
json to_json(const R& record) {
    json out = json::object();
    // The field lists take a mutable record, as the readers fill the same lists.
    visit_fields(const_cast<R&>(record),
                 [&](std::string_view key, const auto& field, auto...) { out[std::string(key)] = value_json(field); });
    return out;
}

}  // namespace tolvan::fields
