#pragma once
// Helpers shared by the story-world files: strict row reading, the write scope
// that makes a multi-statement write atomic, and LIKE escaping.

#include <optional>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"
#include "store/with_db.hpp"
#include "util/app_error.hpp"
#include "world/record_json.hpp"

namespace tolvan::world::detail {

// Reads one row column by column; the first unreadable column is remembered and
// reported by finish(), so a mapper reads straight through.
class RowReader {
public:
    explicit RowReader(const store::Row& row) : row_(row) {}

    std::string text(int index);                           // must hold text
    std::optional<std::string> optional_text(int index);   // text or NULL
    std::string text_or(int index, std::string fallback);  // NULL reads as the fallback
    int int32(int index);                                  // must hold an integer
    bool flag(int index) { return int32(index) != 0; }

    template <class T>
    Result<T> finish(T record) {
        if (error_) return fail(*error_);
        return record;
    }

private:
    void note(const AppError& error) {
        if (!error_) error_ = error;
    }
    const store::Row& row_;
    std::optional<AppError> error_;
};

// A row whose first column is one text, such as a name.
inline Result<std::string> map_text(const store::Row& row) {
    RowReader r(row);
    auto text = r.text(0);
    return r.finish(std::move(text));
}

// A write that must land whole. In autocommit mode it begins an IMMEDIATE
// transaction (taking the write lock before the first read, so a check and the
// writes it guards cannot interleave with another connection); inside a
// caller's transaction it opens a savepoint instead. Rolled back unless
// committed.
class WriteScope {
public:
    static Result<WriteScope> begin(store::Connection& conn);
    WriteScope(WriteScope&&) noexcept = default;
    WriteScope& operator=(WriteScope&&) = delete;
    ~WriteScope() = default;
    Result<void> commit();

private:
    WriteScope() = default;
    std::optional<store::Transaction> transaction_;
    std::optional<store::Savepoint> savepoint_;
};

// open_project_db_by_id, its failure unchanged.
Result<store::Connection> open_db(const std::string& project_id);

// The command idiom every subsystem shares; the world's records answer through
// their record_json and list_json.
using store::answer;
using store::discard;
using store::with_db;

}  // namespace tolvan::world::detail
