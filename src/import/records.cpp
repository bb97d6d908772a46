/*
 * Reads JSON into import records and writes them back, with one visit_fields list per record
 * giving its keys, their order and which must be present. read_record walks that list, by key for
 * an object or by position for an array, and hands each value to read_field, which goes through
 * lists element by element and returns to read_record for nested records. The first failure text
 * travels up unchanged and the half-filled record is dropped. The macros at the end stamp out the
 * reader, from_json and to_json_value for each record named in TOLVAN_IMPORT_RECORDS.
 */
#include "import/records.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "shell/command_args.hpp"
#include "util/record_fields.hpp"
#include "util/record_json.hpp"

namespace tolvan::importer {

using fields::Presence;
using enum Presence;

// The field lists stand outside the unnamed namespace: the shared readers
// find them by the record's namespace.

template <class V>
void visit_fields(ImportScene& r, V&& v) {
    // The order of these lines is part of the format: in array form the first element is the title
    // and the second the content, so swapping them would silently swap the two texts.
    v("title", r.title, Required);
    v("content", r.content, Required);
}
template <class V>
void visit_fields(ImportChapter& r, V&& v) {
    v("title", r.title, Required);
    v("scenes", r.scenes, Required);
}
template <class V>
void visit_fields(ChapterText& r, V&& v) {
    v("title", r.title, Required);
    v("content", r.content, Required);
}
template <class V>
void visit_fields(FinaliseCharacter& r, V&& v) {
    v("name", r.name, Required);
    // Optional covers a key that is left out, which keeps the struct's empty default. A null is
    // not the same: "aliases": null reaches read_field and is refused because it is no array.
    v("aliases", r.aliases, Optional);
    v("role", r.role, Optional);
    v("description", r.description, Optional);
    v("personality", r.personality, Optional);
    v("appearance", r.appearance, Optional);
}
template <class V>
void visit_fields(FinaliseLocation& r, V&& v) {
    v("name", r.name, Required);
    v("location_type", r.location_type, Optional);
    v("description", r.description, Optional);
}
template <class V>
void visit_fields(FinaliseItem& r, V&& v) {
    v("name", r.name, Required);
    v("item_type", r.item_type, Optional);
    v("description", r.description, Optional);
    v("significance", r.significance, Optional);
}
template <class V>
void visit_fields(FinaliseEvent& r, V&& v) {
    v("name", r.name, Required);
    v("description", r.description, Optional);
}
template <class V>
void visit_fields(FinaliseRelationshipChange& r, V&& v) {
    // With no required field, an empty object is accepted here and gives a change with three empty
    // strings.
    v("new_type", r.new_type, Optional);
    v("new_label", r.new_label, Optional);
    v("trigger", r.trigger, Optional);
}
template <class V>
void visit_fields(FinaliseRelationship& r, V&& v) {
    v("character_a", r.character_a, Required);
    v("character_b", r.character_b, Required);
    v("relationship_type", r.relationship_type, Optional);
    v("label", r.label, Optional);
    v("changes", r.changes, Optional);
}
template <class V>
void visit_fields(FinaliseChapterEntities& r, V&& v) {
    v("chapter_index", r.chapter_index, Required);
    v("character_names", r.character_names, Optional);
    v("location_names", r.location_names, Optional);
    v("item_names", r.item_names, Optional);
}
template <class V>
void visit_fields(ExtractedCharacter& r, V&& v) {
    v("name", r.name, Required);
    v("aliases", r.aliases, Optional);
    v("role", r.role, Optional);
    v("description", r.description, Optional);
    v("personality", r.personality, Optional);
    v("appearance", r.appearance, Optional);
    // A missing count stays at the struct's default, so 0 can also mean that none was given.
    v("mentions", r.mentions, Optional);
}
template <class V>
void visit_fields(ExtractedLocation& r, V&& v) {
    v("name", r.name, Required);
    v("location_type", r.location_type, Optional);
    v("description", r.description, Optional);
    v("mentions", r.mentions, Optional);
}
template <class V>
void visit_fields(ExtractedItem& r, V&& v) {
    v("name", r.name, Required);
    v("item_type", r.item_type, Optional);
    v("description", r.description, Optional);
    v("significance", r.significance, Optional);
    v("mentions", r.mentions, Optional);
}
template <class V>
void visit_fields(ExtractedEvent& r, V&& v) {
    v("name", r.name, Required);
    v("description", r.description, Optional);
    // Left out and null both give an empty optional, which keeps an unknown chapter apart from
    // chapter index 0.
    v("chapter_index", r.chapter_index, Optional);
}
template <class V>
void visit_fields(ExtractedRelationshipChange& r, V&& v) {
    v("new_type", r.new_type, Optional);
    v("new_label", r.new_label, Optional);
    v("trigger", r.trigger, Optional);
}
template <class V>
void visit_fields(ExtractedRelationship& r, V&& v) {
    v("character_a", r.character_a, Required);
    v("character_b", r.character_b, Required);
    v("relationship_type", r.relationship_type, Optional);
    v("label", r.label, Optional);
    v("description", r.description, Optional);
    v("changes", r.changes, Optional);
}
template <class V>
void visit_fields(ExtractedWorld& r, V&& v) {
    // Each list may be missing, so both {} and [] read as a world with nothing in it.
    v("locations", r.locations, Optional);
    v("items", r.items, Optional);
    v("events", r.events, Optional);
}

namespace {

// No general definition exists, so only types with a specialisation have a name for the error
// texts.
template <class T>
constexpr std::string_view record_name();
#define TOLVAN_RECORD_NAME(T)                     \
    template <>                                   \
    constexpr std::string_view record_name<T>() { \
        return #T;                                \
    }
// The specialisations must come before read_record, whose instantiations call them.
TOLVAN_IMPORT_RECORDS(TOLVAN_RECORD_NAME)
#undef TOLVAN_RECORD_NAME

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {
    using element = T;
};

template <class T>
std::expected<T, std::string> read_field(const json& value);

template <class T>
std::expected<T, std::string> read_field(const json& value) {
    // Catches a discarded value met by position or inside a list. For an object's own keys
    // read_record checks first, because there it can name the repeated key.
    if (value.is_discarded()) return std::unexpected(std::string("duplicate value"));
    if constexpr (is_vector<T>::value) {
        using E = typename is_vector<T>::element;
        if (!value.is_array()) return args::mismatch(value, "a sequence");
        T out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto read = read_field<E>(element);
            // One bad element refuses the whole list; elements already read are not returned.
            if (!read) return std::unexpected(std::move(read.error()));
            out.push_back(std::move(*read));
        }
        return out;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_integral_v<T>) {
        return args::read_value<T>(value);
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        if (value.is_null()) return T{};
        auto read = args::read_value<std::uint64_t>(value);
        if (!read) return std::unexpected(std::move(read.error()));
        return T(*read);
    } else {
        // No record contains itself, so this recursion goes only as deep as the record types nest,
        // whatever the input's depth.
        return read_record<T>(value);
    }
}

}  // namespace

// Object form ignores keys that the field list does not name, while array form refuses surplus
// elements, having no key to tell them apart by.
template <class T>
std::expected<T, std::string> read_record(const json& value) {
    T record{};
    const std::size_t field_count = fields::count(record);
    std::optional<std::string> failure;
    if (value.is_object()) {
        visit_fields(record, [&](const char* key, auto& field, Presence need) {
            // The visit runs through the whole list regardless, so later fields must do nothing
            // once one has failed. The text kept is the first in field order, not input order: {}
            // read as ImportScene reports title, never content.
            if (failure) return;
            const auto found = value.find(key);
            if (found == value.end()) {
                if (need == Required) failure = fields::missing_field(key);
                return;
            }
            // The strict parser keeps a repeated key as a discarded value.
            if (found->is_discarded()) {
                failure = fields::duplicate_field(key);
                return;
            }
            // The field arrives as a reference; decay strips that so read_field picks its branch
            // by the plain type.
            auto read = read_field<std::decay_t<decltype(field)>>(*found);
            if (!read) {
                failure = std::move(read.error());
                return;
            }
            field = std::move(*read);
        });
    } else if (value.is_array()) {
        // Only too many elements are refused up front; a short array may still be valid.
        // FinaliseEvent has 2 fields: 3 elements fail here, 1 element gives a name with an empty
        // description, and 0 elements fail below on the required name.
        if (value.size() > field_count) {
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        std::size_t position = 0;
        visit_fields(record, [&](const char*, auto& field, Presence need) {
            if (failure) return;
            // Advances for each field visited, including optional ones past the end, so the index
            // stays equal to the field's place in the list.
            const std::size_t at = position++;
            if (at >= value.size()) {
                if (need == Required) {
                    failure = fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                          record_name<T>(), field_count);
                }
                return;
            }
            auto read = read_field<std::decay_t<decltype(field)>>(value[at]);
            if (!read) {
                failure = std::move(read.error());
                return;
            }
            field = std::move(*read);
        });
    } else {
        return std::unexpected(
            fmt::format("invalid type: {}, expected struct {}", args::describe(value), record_name<T>()));
    }
    if (failure) return std::unexpected(std::move(*failure));
    return record;
}

// The template's body is visible only in this file, so the explicit instantiation is what other
// files link to. from_json assigns the record only after a full read, so a throw leaves the
// caller's record as it was.
#define TOLVAN_IMPORT_RECORD(T)                                               \
    template std::expected<T, std::string> read_record<T>(const json& value); \
    void from_json(const json& j, T& record) {                                \
        auto read = read_record<T>(j);                                        \
        if (!read) throw json::other_error::create(501, read.error(), &j);    \
        record = std::move(*read);                                            \
    }                                                                         \
    json to_json_value(const T& record) { return fields::to_json(record); }
// A new record needs its own visit_fields overload above and an entry in TOLVAN_IMPORT_RECORDS,
// which supplies both its error name and these functions.
TOLVAN_IMPORT_RECORDS(TOLVAN_IMPORT_RECORD)
#undef TOLVAN_IMPORT_RECORD

}  // namespace tolvan::importer
