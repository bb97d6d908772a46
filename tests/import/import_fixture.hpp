#pragma once
// A temporary home with the import commands in a command table, called as
// the interface calls them; channel messages are recorded.

#include <future>
#include <string>
#include <vector>

#include "import/import.hpp"
#include "store/sqlite.hpp"
#include "support/command_fixture.hpp"

namespace tolvan::importer::test {

class ImportCommands : public testing::CommandFixture {
protected:
    ImportCommands();

    // A project made by create_project_from_import; answers its result.
    json import_project(const json& chapters);
    store::Connection db(const std::string& project_id);
    std::int64_t count(const std::string& project_id, const std::string& sql);
};

}  // namespace tolvan::importer::test
