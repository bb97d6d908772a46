#pragma once
// A small RAII layer over SQLite: one Connection per command, statements that
// bind every caller value as a parameter, row mapping into records, and guards
// for transactions and savepoints. Failures become AppError::database with the
// library's text; the raw text of the last failure stays readable through
// Connection::last_error() for callers that word their own message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tolvan::store {

// The text of the error a required row's absence produces.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

struct Blob {
    std::span<const std::byte> bytes;
};

namespace detail {
struct ConnectionState;
}

class Connection;

// One result row of a stepping statement. Column indexes start at 0.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    int column_count() const;
    bool is_null(int index) const;
    std::string text(int index) const;                          // NULL reads as ""
    std::optional<std::string> optional_text(int index) const;  // NULL reads as none
    std::int64_t int64(int index) const;                        // NULL reads as 0
    std::optional<std::int64_t> optional_int64(int index) const;
    int int32(int index) const { return static_cast<int>(int64(index)); }
    double real(int index) const;
    bool boolean(int index) const { return int64(index) != 0; }
    std::vector<std::byte> blob(int index) const;

    // Strict readers for records whose columns must hold a value of one kind:
    // NULL, another storage class or an integer outside 32 bits is a failure.
    Result<std::string> required_text(int index) const;
    Result<int> required_int32(int index) const;

    template <class T>
    T get(int index) const;

private:
    sqlite3_stmt* stmt_;
};

// A prepared statement. Either owned (finalized on destruction) or borrowed
// from the connection's statement cache (reset and handed back).
class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the values to ?1, ?2, ... in order.
    template <class... Args>
    Result<void> bind_all(const Args&... args) {
        int index = 0;
        Result<void> result;
        ((result ? (result = bind(++index, args), 0) : 0), ...);
        return result;
    }

    Result<void> bind(int index, std::nullptr_t) { return bind_null(index); }
    Result<void> bind(int index, std::string_view value) { return bind_text(index, value); }
    Result<void> bind(int index, const std::string& value) { return bind_text(index, value); }
    Result<void> bind(int index, const char* value) { return bind_text(index, value); }
    Result<void> bind(int index, bool value) { return bind_int64(index, value ? 1 : 0); }
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) Result<void> bind(int index, T value) {
        return bind_int64(index, static_cast<std::int64_t>(value));
    }
    Result<void> bind(int index, double value) { return bind_double(index, value); }
    Result<void> bind(int index, Blob value) { return bind_blob(index, value); }
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    Result<void> bind_null(int index);
    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_blob(int index, Blob value);

    // Advances to the next row: true when a row is ready, false when done.
    Result<bool> step();
    Row row() const { return Row(stmt_); }
    Result<void> reset();

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3_stmt* stmt, detail::ConnectionState* owner, std::string cache_key)
        : stmt_(stmt), owner_(owner), cache_key_(std::move(cache_key)) {}
    void release() noexcept;

    sqlite3_stmt* stmt_ = nullptr;
    detail::ConnectionState* owner_ = nullptr;
    std::string cache_key_;  // empty: owned; otherwise handed back to the cache
};

// Rolls back unless committed. Begins with BEGIN (deferred) or BEGIN IMMEDIATE.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    friend class Connection;
    explicit Transaction(Connection* conn) : conn_(conn) {}
    Connection* conn_;
};

// Rolls back to the savepoint and releases it unless released.
class Savepoint {
public:
    Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)), name_(std::move(other.name_)) {}
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();
    Result<void> release();
    Result<void> rollback();  // rolls back and releases

private:
    friend class Connection;
    Savepoint(Connection* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
    Connection* conn_;
    std::string name_;
};

namespace detail {
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, AppError>> : std::true_type {
    using value_type = T;
};
template <class F>
using mapped_t = std::invoke_result_t<F&, const Row&>;
template <class F>
using record_t =
    std::conditional_t<is_result<mapped_t<F>>::value, typename is_result<mapped_t<F>>::value_type, mapped_t<F>>;
}  // namespace detail

class Connection {
public:
    // Open flags are SQLite's (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE by default).
    // The failure text is the library's own, so callers can word their message.
    static std::expected<Connection, std::string> open(const std::filesystem::path& path, int flags = 0);

    Connection();
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    bool is_open() const;
    sqlite3* handle() const;
    // The library text of the most recent failure reported by this connection.
    const std::string& last_error() const;

    Result<void> set_busy_timeout(int milliseconds);

    // Runs one or more statements without parameters.
    Result<void> exec(std::string_view sql);

    Result<Statement> prepare(std::string_view sql);
    // Prepared once per connection and reused by later calls with the same text.
    Result<Statement> prepare_cached(std::string_view sql);

    // Runs one statement with parameters; answers the number of changed rows.
    template <class... Args>
    Result<int> execute(std::string_view sql, const Args&... args) {
        auto stmt = prepare_cached(sql);
        if (!stmt) return fail(stmt.error());
        if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) break;
        }
        return changes();
    }

    // Maps every row; the mapper answers a record or Result<record>.
    template <class F, class... Args>
    Result<std::vector<detail::record_t<F>>> query_all(std::string_view sql, F&& map, const Args&... args) {
        std::vector<detail::record_t<F>> rows;
        auto stmt = prepare_cached(sql);
        if (!stmt) return fail(stmt.error());
        if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            if constexpr (detail::is_result<detail::mapped_t<F>>::value) {
                auto record = map(stmt->row());
                if (!record) return fail(record.error());
                rows.push_back(std::move(*record));
            } else {
                rows.push_back(map(stmt->row()));
            }
        }
        return rows;
    }

    // The first row, or none.
    template <class F, class... Args>
    Result<std::optional<detail::record_t<F>>> query_optional(std::string_view sql, F&& map, const Args&... args) {
        auto stmt = prepare_cached(sql);
        if (!stmt) return fail(stmt.error());
        if (auto bound = stmt->bind_all(args...); !bound) return fail(bound.error());
        auto more = stmt->step();
        if (!more) return fail(more.error());
        if (!*more) return std::optional<detail::record_t<F>>{};
        if constexpr (detail::is_result<detail::mapped_t<F>>::value) {
            auto record = map(stmt->row());
            if (!record) return fail(record.error());
            return std::optional<detail::record_t<F>>(std::move(*record));
        } else {
            return std::optional<detail::record_t<F>>(map(stmt->row()));
        }
    }

    // The first row; no row is the failure "Query returned no rows".
    template <class F, class... Args>
    Result<detail::record_t<F>> query_one(std::string_view sql, F&& map, const Args&... args) {
        auto row = query_optional(sql, std::forward<F>(map), args...);
        if (!row) return fail(row.error());
        if (!*row) return fail(no_rows());
        return std::move(**row);
    }

    // The first column of the first row, read as T; no row is a failure.
    template <class T, class... Args>
    Result<T> query_value(std::string_view sql, const Args&... args) {
        return query_one(
            sql, [](const Row& r) { return r.get<T>(0); }, args...);
    }

    Result<Transaction> transaction(bool immediate = false);
    Result<Savepoint> savepoint(std::string name);

    int changes() const;
    std::int64_t last_insert_rowid() const;

    // Records and returns the error of the connection's current failure.
    AppError error_from_library();
    AppError no_rows();

private:
    std::unique_ptr<detail::ConnectionState> state_;
};

template <>
inline std::string Row::get<std::string>(int index) const {
    return text(index);
}
template <>
inline std::optional<std::string> Row::get<std::optional<std::string>>(int index) const {
    return optional_text(index);
}
template <>
inline std::int64_t Row::get<std::int64_t>(int index) const {
    return int64(index);
}
template <>
inline int Row::get<int>(int index) const {
    return int32(index);
}
template <>
inline bool Row::get<bool>(int index) const {
    return boolean(index);
}
template <>
inline double Row::get<double>(int index) const {
    return real(index);
}
template <>
inline std::optional<std::int64_t> Row::get<std::optional<std::int64_t>>(int index) const {
    return optional_int64(index);
}

// The text with "%", "_" and the escape character "\" escaped, so a LIKE
// pattern matches it literally; use with ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace tolvan::store
