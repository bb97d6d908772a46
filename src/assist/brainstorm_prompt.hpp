#pragma once
// The fixed texts of the brainstorm conversation.

#include <string_view>

namespace tolvan::assist {

extern const std::string_view kBrainstormSystemPrompt;
extern const std::string_view kFirstVisitNote;

}  // namespace tolvan::assist
