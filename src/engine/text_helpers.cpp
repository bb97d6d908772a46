#include <map>

#include "engine/engine.hpp"
#include "engine/tool_execution.hpp"
#include "providers/utf8.hpp"

namespace tolvan::engine {

std::string_view cut_utf8(std::string_view text, std::size_t max_bytes) {
    return providers::utf8::cut(text, max_bytes);
}

std::string dump_json(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

json sorted_keys(const json& value) {
    if (value.is_array()) {
        json out = json::array();
        for (const auto& v : value) out.push_back(sorted_keys(v));
        return out;
    }
    if (!value.is_object()) return value;
    std::map<std::string, const json*> members;
    for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), &it.value());
    json out = json::object();
    for (const auto& [key, v] : members) out[key] = sorted_keys(*v);
    return out;
}

void register_commands(CommandTable& table) { register_tool_commands(table); }

}  // namespace tolvan::engine
