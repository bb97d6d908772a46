#pragma once
// Reading one command argument out of the invocation's JSON object. A value of
// the wrong type or shape is refused with a reader text that names what was
// found and what was expected; nothing is coerced (no fractions into integers,
// no negatives into unsigned values, no null into a required value).

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"

namespace tolvan::args {

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"a\"", ...
std::string describe(const json& value);

inline std::unexpected<std::string> mismatch(const json& value, std::string_view expected) {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

// Whether a text anywhere in the value (a member name included) holds a NUL
// character. Such a text would be stored whole but cut short wherever it is
// passed on as a C string (a file name, a log line), so no command takes one.
bool holds_nul(const json& value);

inline constexpr std::string_view nul_refusal = "a text may not contain a NUL character";

template <class T>
struct Reader;

template <class T>
std::expected<T, std::string> read_value(const json& value) {
    return Reader<T>::read(value);
}

template <>
struct Reader<json> {
    static std::expected<json, std::string> read(const json& value) { return value; }
};

template <>
struct Reader<std::string> {
    static std::expected<std::string, std::string> read(const json& value) {
        if (!value.is_string()) return mismatch(value, "a string");
        return value.get<std::string>();
    }
};

template <>
struct Reader<bool> {
    static std::expected<bool, std::string> read(const json& value) {
        if (!value.is_boolean()) return mismatch(value, "a boolean");
        return value.get<bool>();
    }
};

template <class T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) struct Reader<T> {
    static constexpr std::string_view name() {
        if constexpr (std::is_signed_v<T>) {
            switch (sizeof(T)) {
                case 1: return "i8";
                case 2: return "i16";
                case 4: return "i32";
                default: return "i64";
            }
        } else {
            switch (sizeof(T)) {
                case 1: return "u8";
                case 2: return "u16";
                case 4: return "u32";
                default: return "u64";
            }
        }
    }

    static std::expected<T, std::string> read(const json& value) {
        using Limits = std::numeric_limits<T>;
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(Limits::max())) return out_of_range(value);
            return static_cast<T>(v);
        }
        if (value.is_number_integer()) {
            const auto v = value.get<std::int64_t>();
            if (v < static_cast<std::int64_t>(Limits::min()) ||
                (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))) {
                return out_of_range(value);
            }
            return static_cast<T>(v);
        }
        return mismatch(value, name());
    }

    static std::unexpected<std::string> out_of_range(const json& value) {
        return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(value), name()));
    }
};

template <class T>
requires std::is_floating_point_v<T>
struct Reader<T> {
    static std::expected<T, std::string> read(const json& value) {
        if (!value.is_number()) return mismatch(value, sizeof(T) == 4 ? "f32" : "f64");
        return value.get<T>();
    }
};

template <class T>
struct Reader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const json& value) {
        if (value.is_null()) return std::optional<T>{};
        auto v = read_value<T>(value);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<T>(std::move(*v));
    }
};

template <class T>
struct Reader<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> read(const json& value) {
        if (!value.is_array()) return mismatch(value, "a sequence");
        std::vector<T> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto v = read_value<T>(element);
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(std::move(*v));
        }
        return out;
    }
};

// Raw bytes: the bridge's byte form (decoded before the command runs) or, from
// scripts, a plain sequence of integers 0..255.
template <>
struct Reader<std::vector<std::uint8_t>> {
    static std::expected<std::vector<std::uint8_t>, std::string> read(const json& value) {
        if (value.is_binary()) return static_cast<const std::vector<std::uint8_t>&>(value.get_binary());
        if (!value.is_array()) return mismatch(value, "a sequence");
        std::vector<std::uint8_t> out;
        out.reserve(value.size());
        for (const auto& element : value) {
            auto v = Reader<std::uint8_t>::read(element);
            if (!v) return std::unexpected(std::move(v.error()));
            out.push_back(*v);
        }
        return out;
    }
};

template <class T>
struct Reader<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, std::string> read(const json& value) {
        if (!value.is_object()) return mismatch(value, "a map");
        std::map<std::string, T> out;
        for (const auto& [key, element] : value.items()) {
            auto v = read_value<T>(element);
            if (!v) return std::unexpected(std::move(v.error()));
            out.emplace(key, std::move(*v));
        }
        return out;
    }
};

template <class T, template <class...> class Template>
inline constexpr bool is_specialization_v = false;
template <template <class...> class Template, class... A>
inline constexpr bool is_specialization_v<Template<A...>, Template> = true;

// A record: a class with an nlohmann from_json of its own.
template <class T>
concept Record =
    std::is_class_v<T> && nlohmann::detail::has_from_json<json, T>::value && !std::is_same_v<T, std::string> &&
    !std::is_same_v<T, json> && !is_specialization_v<T, std::vector> && !is_specialization_v<T, std::map> &&
    !is_specialization_v<T, std::optional>;

// Records are read by their own from_json; its checks decide.
template <Record T>
struct Reader<T> {
    static std::expected<T, std::string> read(const json& value) {
        try {
            return value.get<T>();
        } catch (const json::exception& e) {
            std::string_view text = e.what();
            // Drop the library's "[json.exception.type_error.302] " tag.
            if (auto end = text.find("] "); text.starts_with("[json.exception") && end != text.npos) {
                text.remove_prefix(end + 2);
            }
            return std::unexpected(std::string(text));
        }
    }
};

}  // namespace tolvan::args
