#pragma once
// The records of the import: what the interface sends (chapters and scenes
// of a new project, chapter texts to analyse, reviewed entities to write) and
// what the extraction passes read out of the model's answers. One field list
// per record drives reading (object or array form) and writing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/command_table.hpp"

namespace tolvan::importer {

struct ImportScene {
    std::string title;
    std::string content;
};
struct ImportChapter {
    std::string title;
    std::vector<ImportScene> scenes;
};
struct ChapterText {
    std::string title;
    std::string content;
};

struct FinaliseCharacter {
    std::string name;
    std::vector<std::string> aliases;
    std::string role;
    std::string description;
    std::string personality;
    std::string appearance;
};
struct FinaliseLocation {
    std::string name;
    std::string location_type;
    std::string description;
};
struct FinaliseItem {
    std::string name;
    std::string item_type;
    std::string description;
    std::string significance;
};
struct FinaliseEvent {
    std::string name;
    std::string description;
};
struct FinaliseRelationshipChange {
    std::string new_type;
    std::string new_label;
    std::string trigger;
};
struct FinaliseRelationship {
    std::string character_a;
    std::string character_b;
    std::string relationship_type;
    std::string label;
    std::vector<FinaliseRelationshipChange> changes;
};
struct FinaliseChapterEntities {
    std::uint64_t chapter_index = 0;
    std::vector<std::string> character_names;
    std::vector<std::string> location_names;
    std::vector<std::string> item_names;
};

struct ExtractedCharacter {
    std::string name;
    std::vector<std::string> aliases;
    std::string role;
    std::string description;
    std::string personality;
    std::string appearance;
    std::uint32_t mentions = 0;
};
struct ExtractedLocation {
    std::string name;
    std::string location_type;
    std::string description;
    std::uint32_t mentions = 0;
};
struct ExtractedItem {
    std::string name;
    std::string item_type;
    std::string description;
    std::string significance;
    std::uint32_t mentions = 0;
};
struct ExtractedEvent {
    std::string name;
    std::string description;
    std::optional<std::uint64_t> chapter_index;
};
struct ExtractedRelationshipChange {
    std::string new_type;
    std::string new_label;
    std::string trigger;
};
struct ExtractedRelationship {
    std::string character_a;
    std::string character_b;
    std::string relationship_type;
    std::string label;
    std::string description;
    std::vector<ExtractedRelationshipChange> changes;
};
struct ExtractedWorld {
    std::vector<ExtractedLocation> locations;
    std::vector<ExtractedItem> items;
    std::vector<ExtractedEvent> events;
};
using ChapterEntities = FinaliseChapterEntities;

// Every record of the import, for the declarations and definitions below.
#define TOLVAN_IMPORT_RECORDS(X)   \
    X(ImportScene)                 \
    X(ImportChapter)               \
    X(ChapterText)                 \
    X(FinaliseCharacter)           \
    X(FinaliseLocation)            \
    X(FinaliseItem)                \
    X(FinaliseEvent)               \
    X(FinaliseRelationshipChange)  \
    X(FinaliseRelationship)        \
    X(FinaliseChapterEntities)     \
    X(ExtractedCharacter)          \
    X(ExtractedLocation)           \
    X(ExtractedItem)               \
    X(ExtractedEvent)              \
    X(ExtractedRelationshipChange) \
    X(ExtractedRelationship)       \
    X(ExtractedWorld)

// Readers for the command layer: a refusal is thrown as the library's
// exception carrying the reader's text ("missing field `name`", ...).
#define TOLVAN_IMPORT_RECORD(T)               \
    void from_json(const json& j, T& record); \
    json to_json_value(const T& record);
TOLVAN_IMPORT_RECORDS(TOLVAN_IMPORT_RECORD)
#undef TOLVAN_IMPORT_RECORD

// Reading without exceptions, for model answers.
template <class T>
std::expected<T, std::string> read_record(const json& value);

}  // namespace tolvan::importer
