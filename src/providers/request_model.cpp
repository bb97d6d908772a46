/*
 * Gives roles and provider types their text forms, and makes messages, request copies and tool
 * call ids.
 */
#include "providers/request_model.hpp"

#include <uuid/uuid.h>

#include <array>

#include "providers/provider_type.hpp"

namespace tolvan::providers {

// The enum value is the index, so the array must keep the order of ChatRole: Tool is 3 and gives
// "tool". The two name tables below depend on ProviderType in the same way.
std::string_view role_text(ChatRole role) {
    static constexpr std::array<std::string_view, 4> names{"system", "user", "assistant", "tool"};
    return names[static_cast<std::size_t>(role)];
}

std::string_view display_name(ProviderType type) {
    static constexpr std::array<std::string_view, 5> names{"None", "Ollama", "OpenAi", "Anthropic", "Subscription"};
    return names[static_cast<std::size_t>(type)];
}

std::string_view stored_name(ProviderType type) {
    static constexpr std::array<std::string_view, 5> names{"none", "ollama", "open_ai", "anthropic", "subscription"};
    return names[static_cast<std::size_t>(type)];
}

// Searches through stored_name, so reading and writing share one table. The match is exact:
// "open_ai" gives OpenAi, while "OpenAi" gives nullopt.
std::optional<ProviderType> provider_type_from_stored(std::string_view text) {
    for (auto type : {ProviderType::None, ProviderType::Ollama, ProviderType::OpenAi, ProviderType::Anthropic,
                      ProviderType::Subscription}) {
        if (stored_name(type) == text) return type;
    }
    return std::nullopt;
}

ChatMessage new_chat_message(ChatRole role, std::string_view text) {
    return ChatMessage{role, std::string(text), std::nullopt, std::nullopt};
}

ChatRequest clone_chat_request(const ChatRequest& request) {
    ChatRequest copy = request;
    return copy;
}

std::string new_tool_call_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    // uuid_unparse_lower writes 36 characters and a terminating zero, hence 37; the returned
    // string leaves the zero out.
    std::array<char, 37> text{};
    uuid_unparse_lower(raw, text.data());
    return std::string(text.data(), 36);
}

}  // namespace tolvan::providers
