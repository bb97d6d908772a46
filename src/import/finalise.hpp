#pragma once
// Writing the entities a writer accepted after the AI analysis of an import.

#include <optional>
#include <string>
#include <vector>

#include "import/records.hpp"
#include "util/app_error.hpp"

namespace tolvan::importer {

struct FinaliseResult {
    std::uint32_t characters_added = 0;
    std::uint32_t locations_added = 0;
    std::uint32_t items_added = 0;
    std::uint32_t events_added = 0;
    std::uint32_t relationships_added = 0;
};

struct FinaliseInput {
    std::vector<FinaliseCharacter> characters;
    std::vector<FinaliseLocation> locations;
    std::vector<FinaliseItem> items;
    std::vector<FinaliseEvent> events;
    std::vector<FinaliseRelationship> relationships;
    std::optional<std::vector<FinaliseChapterEntities>> chapter_entities;
};

Result<FinaliseResult> finalise_import(const std::string& project_id, const FinaliseInput& input);
json to_json_value(const FinaliseResult& result);

// An AI-written role as the characters table accepts it: trimmed and
// lower-cased when that is one of the six roles, "supporting" otherwise.
std::string normalise_role(std::string_view role);

}  // namespace tolvan::importer
