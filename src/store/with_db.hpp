#pragma once
// The shape of a command that works on one project's database: open it once,
// run the body on the connection, and answer the body's outcome as JSON.

#include <string>
#include <type_traits>
#include <utility>

#include "store/database.hpp"
#include "util/app_error.hpp"
#include "util/json.hpp"

namespace tolvan::store {

// A data function's outcome as a command answer: null for a function that
// answers nothing; otherwise the value through the first of its owner's
// list_json or record_json (found beside the record type, and moving its
// texts), falling back to the plain conversion to JSON.
template <class T>
Result<json> answer(Result<T> result) {
    if (!result) return fail(result.error());
    if constexpr (std::is_void_v<T>) {
        return json(nullptr);
    } else if constexpr (requires { list_json(std::move(*result)); }) {
        return list_json(std::move(*result));
    } else if constexpr (requires { record_json(std::move(*result)); }) {
        return record_json(std::move(*result));
    } else {
        return json(std::move(*result));
    }
}

// The outcome of a write whose changed-row count does not matter.
inline Result<void> discard(Result<int> result) {
    if (!result) return fail(result.error());
    return {};
}

// Opens the project's database for one command and runs the body on it; a
// database that cannot be opened answers its own error.
template <class F>
Result<json> with_db(const std::string& project_id, F&& body) {
    auto conn = open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    return std::forward<F>(body)(*conn);
}

}  // namespace tolvan::store
