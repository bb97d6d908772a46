/*
 * Rebuilds JSON recursively with sorted object keys; arrays keep the order of their elements.
 */
#include "util/json_sort.hpp"

#include <map>
#include <string>

namespace tolvan {

json sorted_keys(const json& value) { return sorted_keys(json(value)); }

json sorted_keys(json&& value) {
    if (value.is_array()) {
        for (auto& v : value) v = sorted_keys(std::move(v));
        return std::move(value);
    }
    if (!value.is_object()) return std::move(value);
    // The map sorts the keys while its pointers reach into `value`, which must not gain or lose
    // members until the loop below has emptied it.
    std::map<std::string, json*> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), &it.value());
    json out = json::object();
    for (const auto& [key, v] : members) out[key] = sorted_keys(std::move(*v));
    return out;
}

}  // namespace tolvan
