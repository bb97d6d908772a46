#pragma once
// The fixed texts of the router, summariser and chat system prompts.

#include <string>

namespace tolvan::engine {

const std::string& router_prompt();
const std::string& summariser_prompt();
const std::string& role_text();
const std::string& tools_text();
const std::string& analytical_voice();
const std::string& conversational_voice();
const std::string& narrative_voice();
const std::string& canon_editor_voice();
const std::string& rewrite_block();
const std::string& action_block();
const std::string& outline_tool_note();
const std::string& workspace_note();

}  // namespace tolvan::engine
