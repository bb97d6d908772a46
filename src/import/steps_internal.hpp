#pragma once
// What the import's database steps share: their log and the wording of a
// failed row write.

#include <memory>
#include <string_view>

#include "store/database.hpp"
#include "util/log.hpp"

namespace tolvan::importer {

std::shared_ptr<spdlog::logger> import_log();
// "Failed to {what}: {the database's own text}".
AppError row_error(const store::Connection& conn, std::string_view what);

}  // namespace tolvan::importer
