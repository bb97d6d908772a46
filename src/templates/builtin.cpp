/*
 * Serves template texts compiled into the program: an id must first be on the fixed list, then its
 * text is searched for by name, while the catalogue is fetched directly.
 */
#include <array>

#include "templates/embedded_templates.hpp"
#include "templates/templates.hpp"

namespace tolvan::templates {

namespace {

// The ids create_project_from_template accepts; the catalogue lists five of them.
constexpr std::array<std::string_view, 7> kBuiltinIds = {
    "three-act-structure", "heros-journey",     "trilogy-arc", "murder-mystery",
    "fractured-time",      "blackthorn-affair", "blank",
};

std::optional<std::string_view> embedded(std::string_view name) {
    for (const auto* entry = detail::embedded_templates; !entry->name.empty(); ++entry) {
        if (entry->name == name) return entry->text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> builtin_template(std::string_view id) {
    for (const auto known : kBuiltinIds) {
        // An id off the list never reaches the table, so asking for "index" here gives nothing.
        if (known == id) return embedded(known);
    }
    return std::nullopt;
}

std::string_view builtin_template_index() { return embedded("index").value_or(""); }

}  // namespace tolvan::templates
