#pragma once
// The one-line user message the provider tests send.

#include <string>

#include "providers/providers.hpp"

namespace tolvan::providers {

inline ChatRequest hello_request(std::string model) {
    ChatRequest r;
    r.model = std::move(model);
    r.messages = {new_chat_message(ChatRole::User, "Hi")};
    r.temperature = 0.4F;
    return r;
}

}  // namespace tolvan::providers
