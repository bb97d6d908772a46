#include "engine/text_helpers.hpp"

#include "providers/utf8.hpp"

namespace tolvan::engine {

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
    return providers::utf8::cut(text, max_bytes);
}

std::string dump_json(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolvan::engine
