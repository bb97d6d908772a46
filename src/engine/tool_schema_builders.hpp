#pragma once
// Small builders for tool parameter schemas. Every object is written with its
// members in ascending byte order of their keys, whatever order the JSON type
// keeps, so a request body reads the same on every back end.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "providers/request_model.hpp"

namespace tolvan::engine {

using providers::ToolDefinition;

struct ParamSpec {
    std::string name;
    json schema;
};

ParamSpec param(std::string_view name, std::string_view type, std::string_view description);
ParamSpec enum_param(std::string_view name, std::initializer_list<std::string_view> values,
                     std::string_view description);
ParamSpec string_array_param(std::string_view name, std::string_view description);
ParamSpec object_array_param(std::string_view name, std::string_view description, std::vector<ParamSpec> properties,
                             std::initializer_list<std::string_view> required);
// {"properties": ..., "required": [...], "type": "object"}.
json object_schema(std::vector<ParamSpec> properties, std::initializer_list<std::string_view> required);
ToolDefinition tool(std::string_view name, std::string_view description, std::vector<ParamSpec> properties,
                    std::initializer_list<std::string_view> required);

}  // namespace tolvan::engine
