#pragma once
// The one error of the core. Every command answers its result or an AppError,
// which the command layer sends to the interface as {type, message}.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "util/json_fwd.hpp"

namespace tolvan {

enum class ErrorKind : std::uint8_t {
    Io,
    Json,
    Zip,
    NotFound,
    WorkingDirExists,
    Invalid,
    NewerSchema,
    MigrationFailed,
    DatabaseCorrupt,
    Refused,
};

class AppError {
public:
    static AppError io(std::string text);
    static AppError json(std::string text);
    static AppError zip(std::string text);
    static AppError not_found(std::string path);
    static AppError working_dir_exists(std::string project_id);
    static AppError invalid(std::string text);
    static AppError newer_schema(std::uint32_t file_version, std::uint32_t app_version);
    static AppError migration_failed(std::uint32_t from, std::uint32_t to, std::string reason);
    static AppError database_corrupt(std::string detail);
    // A refusal whose text is the whole message the writer sees.
    static AppError refused(std::string text);

    // Invalid carriers with the prefixes the interface expects.
    static AppError database(std::string_view library_text);
    static AppError git(std::string_view library_text);

    // The same error, shown to the writer as `message` alone instead of the
    // kind's own frame ("Invalid project: ...", "Project not found at path: ...").
    AppError shown_as(std::string message) const;

    ErrorKind kind() const { return kind_; }
    // The payload text (path, id, reason, detail or the underlying error's text).
    const std::string& text() const { return text_; }
    std::uint32_t first_number() const { return a_; }
    std::uint32_t second_number() const { return b_; }

    std::string_view type() const;
    std::string display() const;
    std::string debug() const;
    tolvan::json to_json() const;

    bool operator==(const AppError&) const = default;

private:
    AppError(ErrorKind kind, std::string text, std::uint32_t a = 0, std::uint32_t b = 0)
        : kind_(kind), text_(std::move(text)), a_(a), b_(b) {}

    ErrorKind kind_;
    std::string text_;
    std::uint32_t a_;
    std::uint32_t b_;
    std::string shown_;
};

template <class T>
using Result = std::expected<T, AppError>;

// Shorthand for returning a failure from a function that answers Result<T>.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

}  // namespace tolvan
