#pragma once
// Open project databases kept between commands. Opening one costs more than
// most commands do (the schema is read again, and the write-ahead log and its
// index are made and removed), so a command's connection is handed back when
// it is dropped and lent to the next command on the same file.
//
// A kept connection holds the log and the shared-memory index open beside its
// file. Whatever moves, replaces, copies or removes a working folder or its
// database first calls close_pooled_connections, which closes the idle ones
// (folding the log into the file) and makes those still lent close when they
// come back.

#include <filesystem>
#include <functional>

#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace tolvan::store {

// A connection to the database at `path` kept from an earlier command, or one
// `open` makes (which it may mark as not to be kept). A kept one is lent only
// while the path still names the file it was opened on.
using PooledOpen = std::function<Result<Connection>(bool& keep)>;
Result<Connection> lend_pooled_connection(const std::filesystem::path& path, const PooledOpen& open);

// Closes the kept connections to databases in `folder` and keeps out those
// now lent.
void close_pooled_connections(const std::filesystem::path& folder);

// Closes every kept connection, as the program ends.
void close_all_pooled_connections();

}  // namespace tolvan::store
