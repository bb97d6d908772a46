#include "import/records.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "shell/command_args.hpp"

namespace tolvan::importer {

namespace {

enum class Need { Required, Defaulted };
using enum Need;

template <class V>
void visit_fields(ImportScene& r, V&& v) {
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
    v("aliases", r.aliases, Defaulted);
    v("role", r.role, Defaulted);
    v("description", r.description, Defaulted);
    v("personality", r.personality, Defaulted);
    v("appearance", r.appearance, Defaulted);
}
template <class V>
void visit_fields(FinaliseLocation& r, V&& v) {
    v("name", r.name, Required);
    v("location_type", r.location_type, Defaulted);
    v("description", r.description, Defaulted);
}
template <class V>
void visit_fields(FinaliseItem& r, V&& v) {
    v("name", r.name, Required);
    v("item_type", r.item_type, Defaulted);
    v("description", r.description, Defaulted);
    v("significance", r.significance, Defaulted);
}
template <class V>
void visit_fields(FinaliseEvent& r, V&& v) {
    v("name", r.name, Required);
    v("description", r.description, Defaulted);
}
template <class V>
void visit_fields(FinaliseRelationshipChange& r, V&& v) {
    v("new_type", r.new_type, Defaulted);
    v("new_label", r.new_label, Defaulted);
    v("trigger", r.trigger, Defaulted);
}
template <class V>
void visit_fields(FinaliseRelationship& r, V&& v) {
    v("character_a", r.character_a, Required);
    v("character_b", r.character_b, Required);
    v("relationship_type", r.relationship_type, Defaulted);
    v("label", r.label, Defaulted);
    v("changes", r.changes, Defaulted);
}
template <class V>
void visit_fields(FinaliseChapterEntities& r, V&& v) {
    v("chapter_index", r.chapter_index, Required);
    v("character_names", r.character_names, Defaulted);
    v("location_names", r.location_names, Defaulted);
    v("item_names", r.item_names, Defaulted);
}
template <class V>
void visit_fields(ExtractedCharacter& r, V&& v) {
    v("name", r.name, Required);
    v("aliases", r.aliases, Defaulted);
    v("role", r.role, Defaulted);
    v("description", r.description, Defaulted);
    v("personality", r.personality, Defaulted);
    v("appearance", r.appearance, Defaulted);
    v("mentions", r.mentions, Defaulted);
}
template <class V>
void visit_fields(ExtractedLocation& r, V&& v) {
    v("name", r.name, Required);
    v("location_type", r.location_type, Defaulted);
    v("description", r.description, Defaulted);
    v("mentions", r.mentions, Defaulted);
}
template <class V>
void visit_fields(ExtractedItem& r, V&& v) {
    v("name", r.name, Required);
    v("item_type", r.item_type, Defaulted);
    v("description", r.description, Defaulted);
    v("significance", r.significance, Defaulted);
    v("mentions", r.mentions, Defaulted);
}
template <class V>
void visit_fields(ExtractedEvent& r, V&& v) {
    v("name", r.name, Required);
    v("description", r.description, Defaulted);
    v("chapter_index", r.chapter_index, Defaulted);
}
template <class V>
void visit_fields(ExtractedRelationshipChange& r, V&& v) {
    v("new_type", r.new_type, Defaulted);
    v("new_label", r.new_label, Defaulted);
    v("trigger", r.trigger, Defaulted);
}
template <class V>
void visit_fields(ExtractedRelationship& r, V&& v) {
    v("character_a", r.character_a, Required);
    v("character_b", r.character_b, Required);
    v("relationship_type", r.relationship_type, Defaulted);
    v("label", r.label, Defaulted);
    v("description", r.description, Defaulted);
    v("changes", r.changes, Defaulted);
}
template <class V>
void visit_fields(ExtractedWorld& r, V&& v) {
    v("locations", r.locations, Defaulted);
    v("items", r.items, Defaulted);
    v("events", r.events, Defaulted);
}

template <class T>
constexpr std::string_view record_name();
#define TOLVAN_RECORD_NAME(T)                     \
    template <>                                   \
    constexpr std::string_view record_name<T>() { \
        return #T;                                \
    }
TOLVAN_RECORD_NAME(ImportScene)
TOLVAN_RECORD_NAME(ImportChapter)
TOLVAN_RECORD_NAME(ChapterText)
TOLVAN_RECORD_NAME(FinaliseCharacter)
TOLVAN_RECORD_NAME(FinaliseLocation)
TOLVAN_RECORD_NAME(FinaliseItem)
TOLVAN_RECORD_NAME(FinaliseEvent)
TOLVAN_RECORD_NAME(FinaliseRelationshipChange)
TOLVAN_RECORD_NAME(FinaliseRelationship)
TOLVAN_RECORD_NAME(FinaliseChapterEntities)
TOLVAN_RECORD_NAME(ExtractedCharacter)
TOLVAN_RECORD_NAME(ExtractedLocation)
TOLVAN_RECORD_NAME(ExtractedItem)
TOLVAN_RECORD_NAME(ExtractedEvent)
TOLVAN_RECORD_NAME(ExtractedRelationshipChange)
TOLVAN_RECORD_NAME(ExtractedRelationship)
TOLVAN_RECORD_NAME(ExtractedWorld)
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
    if (value.is_discarded()) return std::unexpected(std::string("duplicate value"));
    if constexpr (is_vector<T>::value) {
        using E = typename is_vector<T>::element;
        if (!value.is_array()) return args::mismatch(value, "a sequence");
        T out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto read = read_field<E>(element);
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
        return read_record<T>(value);
    }
}

std::size_t count_of(auto& record) {
    std::size_t n = 0;
    visit_fields(record, [&](const char*, auto&, Need) { ++n; });
    return n;
}

template <class T>
json field_json(const T& value) {
    if constexpr (is_vector<T>::value) {
        json out = json::array();
        for (const auto& element : value) out.push_back(field_json(element));
        return out;
    } else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) {
        return value ? json(*value) : json(nullptr);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_integral_v<T>) {
        return json(value);
    } else {
        return to_json_value(value);
    }
}

template <class T>
json record_json(const T& record) {
    json out = json::object();
    visit_fields(const_cast<T&>(record), [&](const char* key, auto& field, Need) { out[key] = field_json(field); });
    return out;
}

}  // namespace

template <class T>
std::expected<T, std::string> read_record(const json& value) {
    T record{};
    const std::size_t fields = count_of(record);
    std::optional<std::string> failure;
    if (value.is_object()) {
        visit_fields(record, [&](const char* key, auto& field, Need need) {
            if (failure) return;
            const auto found = value.find(key);
            if (found == value.end()) {
                if (need == Required) failure = fmt::format("missing field `{}`", key);
                return;
            }
            // The strict parser keeps a repeated key as a discarded value.
            if (found->is_discarded()) {
                failure = fmt::format("duplicate field `{}`", key);
                return;
            }
            auto read = read_field<std::decay_t<decltype(field)>>(*found);
            if (!read) {
                failure = std::move(read.error());
                return;
            }
            field = std::move(*read);
        });
    } else if (value.is_array()) {
        if (value.size() > fields) {
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        }
        std::size_t position = 0;
        visit_fields(record, [&](const char*, auto& field, Need need) {
            if (failure) return;
            const std::size_t at = position++;
            if (at >= value.size()) {
                if (need == Required) {
                    failure = fmt::format("invalid length {}, expected struct {} with {} elements", value.size(),
                                          record_name<T>(), fields);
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

#define TOLVAN_IMPORT_RECORD(T)                                               \
    template std::expected<T, std::string> read_record<T>(const json& value); \
    void from_json(const json& j, T& record) {                                \
        auto read = read_record<T>(j);                                        \
        if (!read) throw json::other_error::create(501, read.error(), &j);    \
        record = std::move(*read);                                            \
    }                                                                         \
    json to_json_value(const T& record) { return record_json(record); }
TOLVAN_IMPORT_RECORD(ImportScene)
TOLVAN_IMPORT_RECORD(ImportChapter)
TOLVAN_IMPORT_RECORD(ChapterText)
TOLVAN_IMPORT_RECORD(FinaliseCharacter)
TOLVAN_IMPORT_RECORD(FinaliseLocation)
TOLVAN_IMPORT_RECORD(FinaliseItem)
TOLVAN_IMPORT_RECORD(FinaliseEvent)
TOLVAN_IMPORT_RECORD(FinaliseRelationshipChange)
TOLVAN_IMPORT_RECORD(FinaliseRelationship)
TOLVAN_IMPORT_RECORD(FinaliseChapterEntities)
TOLVAN_IMPORT_RECORD(ExtractedCharacter)
TOLVAN_IMPORT_RECORD(ExtractedLocation)
TOLVAN_IMPORT_RECORD(ExtractedItem)
TOLVAN_IMPORT_RECORD(ExtractedEvent)
TOLVAN_IMPORT_RECORD(ExtractedRelationshipChange)
TOLVAN_IMPORT_RECORD(ExtractedRelationship)
TOLVAN_IMPORT_RECORD(ExtractedWorld)
#undef TOLVAN_IMPORT_RECORD

}  // namespace tolvan::importer
