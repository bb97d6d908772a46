#pragma once
// A record read from a database row by its field list. The record type
// provides
//     template <class R, class V> void visit_fields(R& r, V&& v)
// calling v(key, member) once per field, found by the record's namespace; the
// columns of the query come in the same order.

#include <optional>
#include <string>
#include <type_traits>

#include "store/sqlite.hpp"

namespace tolvan::store {

// Reads a row column by column; the first column that does not hold its
// field's kind ends the mapping with its error.
template <class R>
Result<R> map_row(const Row& row) {
    R record;
    std::optional<AppError> failure;
    int index = 0;
    visit_fields(record, [&](const char*, auto& field) {
        const int column = index++;
        if (failure) return;
        using F = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<F, std::string>) {
            auto value = row.required_text(column);
            if (!value) {
                failure = value.error();
                return;
            }
            field = std::move(*value);
        } else if constexpr (std::is_same_v<F, std::optional<std::string>>) {
            if (row.is_null(column)) return;
            auto value = row.required_text(column);
            if (!value) {
                failure = value.error();
                return;
            }
            field = std::move(*value);
        } else if constexpr (std::is_same_v<F, std::optional<std::int64_t>>) {
            if (row.is_null(column)) return;
            auto value = row.required_int32(column);
            if (!value && value.error().text().find("out of range") == std::string::npos) {
                failure = value.error();
                return;
            }
            field = row.int64(column);
        } else {
            auto value = row.required_int32(column);
            if (!value) {
                failure = value.error();
                return;
            }
            field = *value != 0;
        }
    });
    if (failure) return fail(*failure);
    return record;
}

}  // namespace tolvan::store
