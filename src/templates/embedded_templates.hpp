#pragma once
// The template documents and the catalogue compiled into the program, by file
// name without extension; the list ends with an empty name.

#include <string_view>

namespace tolvan::templates::detail {

struct EmbeddedTemplate {
    std::string_view name;
    std::string_view text;
};

extern const EmbeddedTemplate embedded_templates[];

}  // namespace tolvan::templates::detail
