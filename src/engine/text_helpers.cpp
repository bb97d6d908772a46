/*
 * Cuts UTF-8 text and prints JSON for the engine.
 */
#include "engine/text_helpers.hpp"

#include "engine/tool_execution.hpp"
#include "providers/utf8.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) { return utf8_prefix(text, max_bytes); }

std::string dump_json(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace tolvan::engine
