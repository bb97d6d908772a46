/*
 * Builds the JSON schemas that describe a tool's parameters and joins them into whole tool
 * definitions. The single-parameter builders return a name paired with its schema, and
 * object_schema gathers such pairs into one object. Both tool and object_array_param go through
 * object_schema, so nested and top-level objects get the same shape and ordering.
 */
#include "engine/tool_schema_builders.hpp"

#include <algorithm>

namespace tolvan::engine {

ParamSpec param(std::string_view name, std::string_view type, std::string_view description) {
    json schema = json::object();
    schema["description"] = description;
    schema["type"] = type;
    return {std::string(name), std::move(schema)};
}

ParamSpec enum_param(std::string_view name, std::initializer_list<std::string_view> values,
                     std::string_view description) {
    json schema = json::object();
    schema["description"] = description;
    schema["enum"] = json::array();
    // The array is set before the loop, so an empty list of values still gives an "enum" member.
    for (auto v : values) schema["enum"].push_back(v);
    schema["type"] = "string";
    return {std::string(name), std::move(schema)};
}

ParamSpec string_array_param(std::string_view name, std::string_view description) {
    json schema = json::object();
    schema["description"] = description;
    schema["items"] = json{{"type", "string"}};
    schema["type"] = "array";
    return {std::string(name), std::move(schema)};
}

ParamSpec object_array_param(std::string_view name, std::string_view description, std::vector<ParamSpec> properties,
                             std::initializer_list<std::string_view> required) {
    json schema = json::object();
    schema["description"] = description;
    schema["items"] = object_schema(std::move(properties), required);
    schema["type"] = "array";
    return {std::string(name), std::move(schema)};
}

json object_schema(std::vector<ParamSpec> properties, std::initializer_list<std::string_view> required) {
    // Parameters given as scope, book_name are written as book_name, scope. The sort is stable, so
    // of two parameters with one name the later one given overwrites the earlier below.
    std::ranges::stable_sort(properties, {}, &ParamSpec::name);
    json props = json::object();
    for (auto& p : properties) props[p.name] = std::move(p.schema);
    json req = json::array();
    // Required names keep the caller's order and are not matched against the properties.
    for (auto r : required) req.push_back(r);
    json schema = json::object();
    schema["properties"] = std::move(props);
    schema["required"] = std::move(req);
    schema["type"] = "object";
    return schema;
}

ToolDefinition tool(std::string_view name, std::string_view description, std::vector<ParamSpec> properties,
                    std::initializer_list<std::string_view> required) {
    return {std::string(name), std::string(description), object_schema(std::move(properties), required)};
}

}  // namespace tolvan::engine
