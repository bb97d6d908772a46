#pragma once
// Records turned into JSON by moving their texts: the lists answered to the
// interface run to thousands of rows, and copying each text again costs more
// than reading it from the database.

#include <vector>

#include "util/json.hpp"
#include "world/world.hpp"

namespace tolvan::world {

json record_json(Character&& r);
json record_json(Location&& r);
json record_json(Item&& r);
json record_json(WorldEntry&& r);
json record_json(KnowledgeEntry&& r);
json record_json(Relationship&& r);
json record_json(RelationshipPhase&& r);
json record_json(NodePosition&& r);
json record_json(Timeline&& r);
json record_json(TimelineEvent&& r);
json record_json(EventLink&& r);
json record_json(TimelineEntity&& r);
json record_json(TimelineData&& r);
json record_json(CanonEntitySuggestion&& r);

// Found beside the record types, so a command's answer reaches it too.
template <class T>
requires requires(T t) { record_json(std::move(t)); }
json list_json(std::vector<T>&& records) {
    json out(json::value_t::array);
    auto& array = out.get_ref<json::array_t&>();
    array.reserve(records.size());
    for (auto& r : records) array.push_back(record_json(std::move(r)));
    return out;
}

}  // namespace tolvan::world
