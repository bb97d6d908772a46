#pragma once
// Records turned into JSON by moving their texts: the lists answered to the
// interface run to thousands of rows, and copying each text again costs more
// than reading it from the database.

#include <nlohmann/json.hpp>
#include <vector>

#include "world/world.hpp"

namespace tolvan::world {

nlohmann::json record_json(Character&& r);
nlohmann::json record_json(Location&& r);
nlohmann::json record_json(Item&& r);
nlohmann::json record_json(WorldEntry&& r);
nlohmann::json record_json(KnowledgeEntry&& r);
nlohmann::json record_json(Relationship&& r);
nlohmann::json record_json(RelationshipPhase&& r);
nlohmann::json record_json(NodePosition&& r);
nlohmann::json record_json(Timeline&& r);
nlohmann::json record_json(TimelineEvent&& r);
nlohmann::json record_json(EventLink&& r);
nlohmann::json record_json(TimelineEntity&& r);
nlohmann::json record_json(TimelineData&& r);
nlohmann::json record_json(CanonEntitySuggestion&& r);

namespace detail {

template <class T>
requires requires(T t) { record_json(std::move(t)); }
nlohmann::json list_json(std::vector<T>&& records) {
    nlohmann::json out(nlohmann::json::value_t::array);
    auto& array = out.get_ref<nlohmann::json::array_t&>();
    array.reserve(records.size());
    for (auto& r : records) array.push_back(record_json(std::move(r)));
    return out;
}

}  // namespace detail
}  // namespace tolvan::world
