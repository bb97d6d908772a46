#pragma once
// Import: manuscript files read into a preview of their structure, a new
// project made from the reviewed preview, the AI analysis of its chapters
// and the writing of the entities the writer accepted.

namespace tolvan {
class CommandTable;
class ManagedStates;
}  // namespace tolvan

namespace tolvan::importer {

void register_commands(CommandTable& table);
// The cancel flags of the parse and the extraction, held for the whole process.
void register_states(ManagedStates& states);

}  // namespace tolvan::importer
