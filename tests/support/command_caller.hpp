#pragma once
// Calls a registered command as the interface does: by name, with JSON
// arguments, from a window, then waits for its one answer. The fixtures of the
// subsystems' command tests call through here.

#include <string>

#include "shell/command_table.hpp"

namespace tolvan::testing {

// The command's answer, asynchronous ones waited for. An unknown name, or no
// answer within a minute, fails the test and answers a plain text saying so.
Answer call_command(const CommandTable& table, const Services& services, const std::string& command,
                    json args = json::object(), const std::string& window = "main");

// The value of an answer that must be a success.
json ok_value(const std::string& command, const Answer& answer);

// The text of an answer that must be a failure: the AppError's message, or
// the command layer's plain text.
std::string error_text(const std::string& command, const Answer& answer);

}  // namespace tolvan::testing
