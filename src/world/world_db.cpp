/*
 * Turns rows into records with strict column checks and groups several writes into one unit. A
 * failed read yields an empty string or 0 and notes the error, so a record means nothing until
 * finish() has passed it.
 */
#include "world/world_db.hpp"

#include <sqlite3.h>

#include "store/database.hpp"

namespace tolvan::world::detail {

std::string RowReader::text(int index) {
    auto value = row_.required_text(index);
    if (!value) {
        note(value.error());
        return {};
    }
    return std::move(*value);
}

std::optional<std::string> RowReader::optional_text(int index) {
    // Tested first because text() would note a NULL as an error.
    if (row_.is_null(index)) return std::nullopt;
    return text(index);
}

std::string RowReader::text_or(int index, std::string fallback) {
    if (row_.is_null(index)) return fallback;
    return text(index);
}

int RowReader::int32(int index) {
    auto value = row_.required_int32(index);
    if (!value) {
        note(value.error());
        return 0;
    }
    return *value;
}

Result<WriteScope> WriteScope::begin(store::Connection& conn) {
    WriteScope scope;
    // Non-zero means no transaction is open. SQLite refuses a BEGIN inside another transaction,
    // hence the savepoint in the other branch.
    if (sqlite3_get_autocommit(conn.handle())) {
        auto tx = conn.transaction(true);
        if (!tx) return fail(tx.error());
        scope.transaction_.emplace(std::move(*tx));
    } else {
        auto sp = conn.savepoint("world_write");
        if (!sp) return fail(sp.error());
        scope.savepoint_.emplace(std::move(*sp));
    }
    return scope;
}

Result<void> WriteScope::commit() {
    if (transaction_) return transaction_->commit();
    // Releasing only merges the writes into the caller's transaction; if that rolls back later,
    // they are lost too.
    if (savepoint_) return savepoint_->release();
    return {};
}

Result<store::Connection> open_db(const std::string& project_id) { return store::open_project_db_by_id(project_id); }

}  // namespace tolvan::world::detail
