#pragma once
// Export: a book's content snapshot, the layout settings of a typeset export,
// the Typst markup of a book, PDF and page previews through the typesetting
// helper, EPUB files, and the files, presets and author the export dialog keeps.

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan

namespace tolvan::exporter {

void register_commands(CommandTable& table);
// The preview's content and page cache, one for the whole process.
void register_states(ManagedStates& states);

}  // namespace tolvan::exporter
