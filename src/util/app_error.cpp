/*
 * Builds, words and serialises the core's errors. A named maker stores a kind with its payload
 * text and up to two numbers; type() turns the kind into the tag the interface reads, display()
 * into the sentence the writer reads, and debug() into a form that keeps the payload quoted.
 * to_json() joins the first two. A new kind needs a case in all three switches, since their
 * fallbacks would otherwise answer for it.
 */
#include "util/app_error.hpp"

#include <fmt/format.h>

#include "util/json.hpp"

namespace tolvan {

AppError AppError::io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
AppError AppError::json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
AppError AppError::zip(std::string text) { return {ErrorKind::Zip, std::move(text)}; }
AppError AppError::not_found(std::string path) { return {ErrorKind::NotFound, std::move(path)}; }
AppError AppError::working_dir_exists(std::string project_id) {
    return {ErrorKind::WorkingDirExists, std::move(project_id)};
}
AppError AppError::invalid(std::string text) { return {ErrorKind::Invalid, std::move(text)}; }
// The numbers keep their order: the file's version goes to a_, the app's to b_, and the text stays
// empty. newer_schema(9, 7) displays as "Schema version 9 is newer than app version 7".
AppError AppError::newer_schema(std::uint32_t file_version, std::uint32_t app_version) {
    return {ErrorKind::NewerSchema, {}, file_version, app_version};
}
AppError AppError::migration_failed(std::uint32_t from, std::uint32_t to, std::string reason) {
    return {ErrorKind::MigrationFailed, std::move(reason), from, to};
}
AppError AppError::database_corrupt(std::string detail) { return {ErrorKind::DatabaseCorrupt, std::move(detail)}; }
AppError AppError::refused(std::string text) { return {ErrorKind::Refused, std::move(text)}; }
// Carried as Invalid, so type() answers "invalid" and display() puts on both frames: "Invalid
// project: Database error: ...".
AppError AppError::database(std::string_view library_text) {
    return invalid(fmt::format("Database error: {}", library_text));
}
AppError AppError::git(std::string_view library_text) { return invalid(fmt::format("Git error: {}", library_text)); }

// Works on a copy whose kind, payload and numbers stay, so code that branches on kind() is
// unaffected. An empty message has no effect, because display() takes an empty shown_ as not set.
AppError AppError::shown_as(std::string message) const {
    AppError out = *this;
    out.shown_ = std::move(message);
    return out;
}

// The views point at string literals, so they outlive the error.
std::string_view AppError::type() const {
    switch (kind_) {
        case ErrorKind::Io: return "io";
        case ErrorKind::Json: return "json";
        case ErrorKind::Zip: return "zip";
        case ErrorKind::NotFound: return "not_found";
        case ErrorKind::WorkingDirExists: return "working_dir_exists";
        case ErrorKind::Invalid: return "invalid";
        case ErrorKind::NewerSchema: return "newer_schema";
        case ErrorKind::MigrationFailed: return "migration_failed";
        case ErrorKind::DatabaseCorrupt: return "database_corrupt";
        case ErrorKind::Refused: return "refused";
    }
    return "invalid";
}

std::string AppError::display() const {
    if (!shown_.empty()) return shown_;
    switch (kind_) {
        case ErrorKind::Io: return fmt::format("IO error: {}", text_);
        case ErrorKind::Json: return fmt::format("JSON error: {}", text_);
        case ErrorKind::Zip: return fmt::format("Zip error: {}", text_);
        case ErrorKind::NotFound: return fmt::format("Project not found at path: {}", text_);
        case ErrorKind::WorkingDirExists: return fmt::format("Working directory already exists for project: {}", text_);
        case ErrorKind::Invalid: return fmt::format("Invalid project: {}", text_);
        case ErrorKind::NewerSchema: return fmt::format("Schema version {} is newer than app version {}", a_, b_);
        case ErrorKind::MigrationFailed: return fmt::format("Migration failed from v{} to v{}: {}", a_, b_, text_);
        case ErrorKind::DatabaseCorrupt: return fmt::format("Database corrupt: {}", text_);
        case ErrorKind::Refused: return text_;
    }
    return text_;
}

// Leaves shown_ out, so the kind and payload stay visible after shown_as(). The payload goes
// through a JSON dump, which quotes it and escapes quotes and line breaks inside it; doubled
// braces in the formats print as single ones.
std::string AppError::debug() const {
    const tolvan::json quoted = text_;
    switch (kind_) {
        case ErrorKind::Io: return fmt::format("Io({})", quoted.dump());
        case ErrorKind::Json: return fmt::format("Json({})", quoted.dump());
        case ErrorKind::Zip: return fmt::format("Zip({})", quoted.dump());
        case ErrorKind::NotFound: return fmt::format("NotFound({})", quoted.dump());
        case ErrorKind::WorkingDirExists: return fmt::format("WorkingDirExists({})", quoted.dump());
        case ErrorKind::Invalid: return fmt::format("Invalid({})", quoted.dump());
        case ErrorKind::NewerSchema: return fmt::format("NewerSchema {{ file_version: {}, app_version: {} }}", a_, b_);
        case ErrorKind::MigrationFailed:
            return fmt::format("MigrationFailed {{ from: {}, to: {}, reason: {} }}", a_, b_, quoted.dump());
        case ErrorKind::DatabaseCorrupt: return fmt::format("DatabaseCorrupt {{ detail: {} }}", quoted.dump());
        case ErrorKind::Refused: return fmt::format("Refused({})", quoted.dump());
    }
    return display();
}

// Uses display(), so a text set by shown_as() is what reaches the interface, while the type still
// names the kind.
tolvan::json AppError::to_json() const { return tolvan::json{{"type", type()}, {"message", display()}}; }

}  // namespace tolvan
