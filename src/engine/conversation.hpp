#pragma once
// The conversation as the engine sees it: the history the chat command hands
// over, the text of each stored message sent back to the model, and where a
// chat turn's messages go.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace tolvan::engine {

// Where a chat turn's messages go: a channel message {type, data}.
using ChatEventSink = std::function<void(std::string_view type, const json& data)>;

// One history entry of the chat command: role word and content as stored.
struct MessageInput {
    std::string role;
    std::string content;
};

// The text after the leading metadata comments of a stored assistant message.
std::string_view strip_metadata_comments(std::string_view text);
// The text sent to the model for one history message: assistant messages are
// stripped, trimmed and cut at a paragraph or sentence end within `limit`.
std::string history_message_content(std::string_view text, std::string_view role, std::size_t limit);

}  // namespace tolvan::engine
