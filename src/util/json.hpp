#pragma once
// The JSON value type with its full definition; headers that only name the
// type include util/json_fwd.hpp.

#include <nlohmann/json.hpp>

#include "util/json_fwd.hpp"

namespace tolvan {

// An empty object with room for `members`, so that a record answered in a
// list of thousands is built without growing each object's storage.
inline json json_object(std::size_t members) {
    json object(json::value_t::object);
    object.get_ref<json::object_t&>().reserve(members);
    return object;
}

}  // namespace tolvan
