/*
 * Wraps the SQLite C library so that failures come back as Result values carrying the library's
 * message. A Connection keeps its handle, last error text and idle prepared statements in one
 * heap-allocated state, and its statements point back to that state to record errors and to return
 * themselves to the cache. A caller prepares a statement, binds values and steps it, and reads
 * columns through Row while a row is current. Statements and the transaction and savepoint guards
 * must be gone before their connection is. The guards undo their work on destruction unless it was
 * committed or released.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cstring>
#include <unordered_map>

namespace tolvan::store {

namespace detail {
// Statements hold this object's address, which stays the same when the Connection that owns it is
// moved.
struct ConnectionState {
    sqlite3* db = nullptr;
    // Set by record() and not cleared by later successes, so it holds the latest recorded failure.
    std::string last_error;
    // Idle prepared statements by their SQL text.
    std::unordered_map<std::string, sqlite3_stmt*> cache;

    ~ConnectionState() {
        // Idle statements are finalized before the close, because sqlite3_close_v2 keeps the
        // database open for as long as a statement on it remains.
        for (auto& [_, stmt] : cache) sqlite3_finalize(stmt);
        cache.clear();
        if (db) sqlite3_close_v2(db);
    }

    AppError record(std::string text) {
        last_error = std::move(text);
        return AppError::database(last_error);
    }
    // SQLite may overwrite its message on the next call, so it is copied into a string here at
    // once.
    AppError record_current() { return record(db ? sqlite3_errmsg(db) : "no connection"); }
};
}  // namespace detail

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

bool Row::is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

std::string Row::text(int index) const {
    // The text has to be fetched before its size, since this call may convert the value and
    // sqlite3_column_bytes then reports the converted length. Using that length keeps embedded NUL
    // bytes.
    const auto* data = sqlite3_column_text(stmt_, index);
    if (!data) return {};
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::optional<std::string> Row::optional_text(int index) const {
    // The type is checked before the value is read, because a conversion during the read can make
    // the reported type meaningless.
    if (is_null(index)) return std::nullopt;
    return text(index);
}

// SQLite converts silently here: NULL reads as 0. Use required_int32 where another type must be an
// error.
std::int64_t Row::int64(int index) const { return sqlite3_column_int64(stmt_, index); }

std::optional<std::int64_t> Row::optional_int64(int index) const {
    if (is_null(index)) return std::nullopt;
    return int64(index);
}

double Row::real(int index) const { return sqlite3_column_double(stmt_, index); }

std::vector<std::byte> Row::blob(int index) const {
    const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
    // empty vector.
    if (!data) return {};
    return std::vector<std::byte>(data, data + size);
}

namespace {
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
std::string column_label(sqlite3_stmt* stmt, int index) {
    const char* name = sqlite3_column_name(stmt, index);
    return name ? name : "?";
}
}  // namespace

// Checks the stored type instead of letting SQLite convert. A NULL in a column called title at
// index 2 fails with "Invalid column type Null at index: 2, name: title".
Result<std::string> Row::required_text(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT) {
        return fail(AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                                   storage_class_name(type), index, column_label(stmt_, index))));
    }
    return text(index);
}

Result<int> Row::required_int32(int index) const {
    const int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER) {
        return fail(AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                                   storage_class_name(type), index, column_label(stmt_, index))));
    }
    const auto value = int64(index);
    // SQLite integers have 64 bits, so a value such as 3000000000 is reported rather than
    // truncated by the cast.
    if (value < INT32_MIN || value > INT32_MAX) {
        return fail(AppError::database(fmt::format("Integral value out of range at index {}: {}", index, value)));
    }
    return static_cast<int>(value);
}

// ---- Statement ----

Statement::~Statement() { release(); }

// The source is left with a null statement, so its destructor releases nothing.
Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      owner_(std::exchange(other.owner_, nullptr)),
      cache_key_(std::move(other.cache_key_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement held until now goes back to its own cache, or is finalized, before the
        // members are overwritten.
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        owner_ = std::exchange(other.owner_, nullptr);
        cache_key_ = std::move(other.cache_key_);
    }
    return *this;
}

// A statement with a cache key returns to its connection's cache; one without is finalized. A
// second call does nothing.
void Statement::release() noexcept {
    if (!stmt_) return;
    if (owner_ && !cache_key_.empty()) {
        // The reset ends the statement's hold on any open read, and clearing the bindings keeps
        // old values from reaching the next user.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        auto [it, inserted] = owner_->cache.try_emplace(std::move(cache_key_), stmt_);
        // Two statements with the same SQL can be in use at once. The first one returned takes the
        // cache slot and the second is finalized here.
        if (!inserted) sqlite3_finalize(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

namespace {
Result<void> bind_result(int rc, detail::ConnectionState* owner) {
    if (rc == SQLITE_OK) return {};
    if (owner) return fail(owner->record_current());
    return fail(AppError::database(sqlite3_errstr(rc)));
}
}  // namespace

Result<void> Statement::bind_null(int index) { return bind_result(sqlite3_bind_null(stmt_, index), owner_); }

Result<void> Statement::bind_text(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away before the
    // step.
    return bind_result(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                       owner_);
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
    return bind_result(sqlite3_bind_int64(stmt_, index, value), owner_);
}

Result<void> Statement::bind_double(int index, double value) {
    return bind_result(sqlite3_bind_double(stmt_, index, value), owner_);
}

Result<void> Statement::bind_blob(int index, Blob value) {
    return bind_result(sqlite3_bind_blob64(stmt_, index, value.bytes.data(), value.bytes.size(), SQLITE_TRANSIENT),
                       owner_);
}

// True means a row is ready to read, false that the statement has finished. Any other code,
// including a busy database, is a failure.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    if (owner_) return fail(owner_->record_current());
    return fail(AppError::database(sqlite3_errstr(rc)));
}

Result<void> Statement::reset() {
    // reset() repeats the last step's error; a statement reset after a failure
    // is ready again, so that code is not a failure of the reset itself.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps bound values, so they are cleared separately and must be bound again
    // before the next run.
    sqlite3_clear_bindings(stmt_);
    return {};
}

// ---- Connection ----

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& path, int flags) {
    if (flags == 0) flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use one
    // connection at the same time.
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // A failed open usually still yields a handle that must be closed, after its message has
        // been copied.
        if (db) sqlite3_close_v2(db);
        return std::unexpected(std::move(text));
    }
    sqlite3_extended_result_codes(db, 0);
    Connection conn;
    conn.state_ = std::make_unique<detail::ConnectionState>();
    conn.state_->db = db;
    return conn;
}

bool Connection::is_open() const { return state_ && state_->db; }
sqlite3* Connection::handle() const { return state_ ? state_->db : nullptr; }

const std::string& Connection::last_error() const {
    // Gives a connection without state something lasting to return a reference to.
    static const std::string none;
    return state_ ? state_->last_error : none;
}

AppError Connection::error_from_library() {
    if (!state_) return AppError::database("no connection");
    return state_->record_current();
}

// Recorded like a library error, so last_error() also reports the missing row.
AppError Connection::no_rows() {
    if (!state_) return AppError::database(kNoRowsText);
    return state_->record(std::string(kNoRowsText));
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
    if (sqlite3_busy_timeout(handle(), milliseconds) != SQLITE_OK) return fail(error_from_library());
    return {};
}

// The text may hold several statements. If one fails, those before it keep their effect unless a
// surrounding transaction is rolled back.
Result<void> Connection::exec(std::string_view sql) {
    if (!is_open()) return fail(AppError::database("no connection"));
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(state_->db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = message ? message : sqlite3_errmsg(state_->db);
        sqlite3_free(message);
        return fail(state_->record(std::move(error)));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (!is_open()) return fail(AppError::database("no connection"));
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(state_->db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_from_library());
    }
    // The empty cache key makes release() finalize this statement instead of storing it.
    return Statement(stmt, state_.get(), {});
}

Result<Statement> Connection::prepare_cached(std::string_view sql) {
    if (!is_open()) return fail(AppError::database("no connection"));
    std::string key(sql);
    if (auto it = state_->cache.find(key); it != state_->cache.end()) {
        sqlite3_stmt* stmt = it->second;
        // Taking the entry out of the cache while it is in use keeps two callers from sharing one
        // handle; release() puts it back.
        state_->cache.erase(it);
        return Statement(stmt, state_.get(), std::move(key));
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(state_->db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_from_library());
    }
    // A text with no statement in it (only blanks or comments) prepares to null.
    if (!stmt) return fail(state_->record("Query is empty"));
    return Statement(stmt, state_.get(), std::move(key));
}

// An immediate transaction takes the write lock at the start, while a plain BEGIN waits until a
// statement needs a lock. The guard keeps this connection's address, so the Connection must not be
// moved while the guard lives.
Result<Transaction> Connection::transaction(bool immediate) {
    if (auto begun = exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN"); !begun) return fail(begun.error());
    return Transaction(this);
}

Result<Savepoint> Connection::savepoint(std::string name) {
    // The name is the caller's constant; quoting keeps any text a single identifier.
    std::string quoted = "\"";
    for (char c : name) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    if (auto begun = exec("SAVEPOINT " + quoted); !begun) return fail(begun.error());
    return Savepoint(this, std::move(quoted));
}

int Connection::changes() const { return is_open() ? sqlite3_changes(state_->db) : 0; }
std::int64_t Connection::last_insert_rowid() const { return is_open() ? sqlite3_last_insert_rowid(state_->db) : 0; }

// ---- guards ----

Transaction::~Transaction() {
    // SQLite can roll back by itself after some errors, such as a full disk. The autocommit check
    // then skips a ROLLBACK that would fail and replace the recorded error.
    if (conn_ && conn_->is_open() && !sqlite3_get_autocommit(conn_->handle())) {
        (void)conn_->exec("ROLLBACK");
    }
}

Result<void> Transaction::commit() {
    if (!conn_) return {};
    auto done = conn_->exec("COMMIT");
    // A failed commit keeps the connection, so the caller can try again or let the destructor roll
    // back.
    if (done) conn_ = nullptr;
    return done;
}

Savepoint::~Savepoint() {
    if (conn_) (void)rollback();
}

Result<void> Savepoint::release() {
    if (!conn_) return {};
    auto done = conn_->exec("RELEASE SAVEPOINT " + name_);
    if (done) conn_ = nullptr;
    return done;
}

Result<void> Savepoint::rollback() {
    if (!conn_) return {};
    // Cleared first, so the destructor does not attempt the rollback a second time, even after a
    // failure.
    Connection* conn = std::exchange(conn_, nullptr);
    auto back = conn->exec("ROLLBACK TO SAVEPOINT " + name_);
    // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack, so it is released
    // as well.
    auto released = conn->exec("RELEASE SAVEPOINT " + name_);
    if (!back) return back;
    return released;
}

// LIKE has no escape character by default, so the query must say ESCAPE '\' for this to work. The
// text 50%_a becomes 50\%\_a.
std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace tolvan::store
