#pragma once
// The change stamps of a project database: every insert, update and delete of
// a table's rows, by whatever program makes it, leaves a new random stamp for
// that table in `table_changes`, written by triggers that live in the file.
// A table whose stamp is the one a save recorded holds the rows that save
// digested, so the next save need not read them. Trust needs all three
// triggers in place: a table rebuilt by an earlier release loses its
// triggers, and is read in full until an opening puts them back with a fresh
// stamp. Random stamps never repeat across copies of one database, so a copy
// from elsewhere never passes for this one. An earlier release reads and
// writes the file unchanged: the triggers fire for it too.

#include <map>
#include <string>
#include <string_view>

struct sqlite3;

namespace tolvan::store {

class Connection;

inline constexpr std::string_view kTableChangesTable = "table_changes";

// Puts the triggers in place on every table of the database that lacks any of
// them, giving each such table a new stamp (its rows may have changed while
// unwatched). Best effort: a database that cannot take them is read in full.
void watch_table_changes(Connection& conn);

// The stamp of each table all of whose triggers are in place and whose stamp
// is there, read inside the caller's transaction. A table left out is read.
std::map<std::string, std::string> table_stamps(sqlite3* db);

}  // namespace tolvan::store
