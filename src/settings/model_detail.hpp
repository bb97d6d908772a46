#pragma once
// One model as the provider status check shows it.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvan::settings {

struct ModelDetail {
    std::string name;
    // Null where the provider does not tell it.
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> parameter_size;
    std::optional<std::string> quantization;
    bool supports_tools = false;

    bool operator==(const ModelDetail&) const = default;
};

}  // namespace tolvan::settings
