/*
 * Builds errors through their factory functions and checks the forms they can take: the type and
 * display text, the JSON object made of those two, and the debug text. The expected strings are
 * written out in full, so a change of wording shows up here.
 */
#include "util/app_error.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace tolvan {
namespace {

struct ErrorCase {
    AppError error;
    std::string type;
    std::string display;
};

TEST(AppError, DisplaysAndSerialisesEveryVariant) {
    // Database and git errors have no type of their own: they come out as invalid, with their own
    // prefix nested after "Invalid project: ". A refused error adds no prefix, and an empty detail
    // still leaves the prefix with its trailing space.
    const std::vector<ErrorCase> cases = {
        {AppError::io("disk full"), "io", "IO error: disk full"},
        {AppError::json("bad"), "json", "JSON error: bad"},
        {AppError::zip("crc"), "zip", "Zip error: crc"},
        {AppError::not_found("/x.tolvan"), "not_found", "Project not found at path: /x.tolvan"},
        {AppError::working_dir_exists("abc"), "working_dir_exists",
         "Working directory already exists for project: abc"},
        {AppError::invalid(""), "invalid", "Invalid project: "},
        {AppError::newer_schema(9, 7), "newer_schema", "Schema version 9 is newer than app version 7"},
        {AppError::migration_failed(3, 4, "no table"), "migration_failed", "Migration failed from v3 to v4: no table"},
        {AppError::database_corrupt("page 2"), "database_corrupt", "Database corrupt: page 2"},
        {AppError::database("no such table: x"), "invalid", "Invalid project: Database error: no such table: x"},
        {AppError::git("bad ref"), "invalid", "Invalid project: Git error: bad ref"},
        {AppError::refused("Could not read this file: x"), "refused", "Could not read this file: x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.type(), c.type);
        EXPECT_EQ(c.error.display(), c.display);
        const tolvan::json object = c.error.to_json();
        EXPECT_EQ(object, (tolvan::json{{"type", c.type}, {"message", c.display}}));
        EXPECT_EQ(object.size(), 2u);
    }
}

TEST(AppError, DebugFormNamesVariantAndFields) {
    EXPECT_EQ(AppError::migration_failed(3, 4, "x").debug(), R"(MigrationFailed { from: 3, to: 4, reason: "x" })");
    EXPECT_EQ(AppError::newer_schema(9, 7).debug(), "NewerSchema { file_version: 9, app_version: 7 }");
    EXPECT_EQ(AppError::database_corrupt("d").debug(), R"(DatabaseCorrupt { detail: "d" })");
    // Quotes inside the text are escaped in the debug form, so a "b" prints as a \"b\".
    EXPECT_EQ(AppError::invalid("a \"b\"").debug(), R"(Invalid("a \"b\""))");
}

}  // namespace
}  // namespace tolvan
