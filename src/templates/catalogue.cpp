/*
 * Turns the catalogue text into template records and a single record back into JSON. A
 * visit_fields overload for each record type pairs member names in JSON with the members
 * themselves. Faults while reading are thrown inside and leave as a worded error, never as an
 * exception of that type.
 */
#include "templates/json_cursor.hpp"
#include "templates/templates.hpp"
#include "util/record_json.hpp"

namespace tolvan::templates {

using detail::Presence;

// Members go to the visitor by reference, so it can fill them as well as read them.
template <class V>
void visit_fields(TemplatePreview& p, V&& v) {
    v("book_count", p.book_count, Presence::Required);
    v("chapter_count", p.chapter_count, Presence::Required);
    v("scene_count", p.scene_count, Presence::Required);
    v("character_count", p.character_count, Presence::Required);
    v("location_count", p.location_count, Presence::Required);
    v("item_count", p.item_count, Presence::Required);
    v("event_count", p.event_count, Presence::Required);
    v("features", p.features, Presence::Required);
}

template <class V>
void visit_fields(TemplateMeta& m, V&& v) {
    v("id", m.id, Presence::Required);
    v("name", m.name, Presence::Required);
    v("description", m.description, Presence::Required);
    v("author", m.author, Presence::Required);
    v("tags", m.tags, Presence::Required);
    v("preview", m.preview, Presence::Required);
}

std::expected<std::vector<TemplateMeta>, std::string> read_template_index(std::string_view text) {
    // Declared outside the try block because the handler still needs it to word the fault.
    detail::JsonCursor cursor(text);
    try {
        std::vector<TemplateMeta> entries;
        detail::read_value(cursor, entries);
        cursor.expect_end();
        return entries;
    } catch (const detail::ReadFault& fault) {
        return std::unexpected(cursor.describe(fault));
    }
}

json template_meta_json(const TemplateMeta& meta) { return fields::to_json(meta); }

}  // namespace tolvan::templates
