#pragma once
// Export: a book's content snapshot, the layout settings of a typeset export,
// the Typst markup of a book, PDF and page previews through the typesetting
// helper, EPUB files, and the files, presets and author the export dialog keeps.

#include <functional>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {
class CommandTable;
class ManagedStates;
class Runtime;
}  // namespace tolvan

namespace tolvan::exporter {

// Opens a file (or a web address) with the writer's default application. A
// host operation: the export only decides which files may be opened. The
// runtime's pools wait for the program it starts.
using SystemOpener = std::function<Result<void>(Runtime& runtime, std::string_view target)>;

void register_commands(CommandTable& table);
// The preview's content and page cache, one for the whole process, and the
// opener of exported files.
void register_states(ManagedStates& states, SystemOpener open);

}  // namespace tolvan::exporter
