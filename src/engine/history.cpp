// The text of history messages sent back to a model: metadata comments of
// stored assistant answers removed, long answers cut at a paragraph or
// sentence end.

#include <array>

#include "engine/conversation.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

namespace {

// Shortens stored chat history before it goes back to a model. Assistant text first loses its
// leading metadata blocks, so these do not count against the byte limit, and is then trimmed and
// cut if still too long; other roles pass through unchanged.
constexpr std::array<std::string_view, 6> kOpenings = {
    "<!--tool_proposals:", "<!--tool_results:", "<!--tool_entities:",
    "<!--tool_calls:",     "<!--thinking:",     "<!--thinking_duration:"};

}  // namespace

std::string_view strip_metadata_comments(std::string_view text) {
    std::string_view rest = text;
    for (;;) {
        const auto skipped = trim_start(rest);
        bool stripped = false;
        for (auto opening : kOpenings) {
            if (!skipped.starts_with(opening)) continue;
            const auto close = skipped.find("-->", opening.size());
            // An opening without its closing mark is kept as text, along with the whitespace
            // before it.
            if (close == std::string_view::npos) return rest;
            rest = skipped.substr(close + 3);
            stripped = true;
            break;
        }
        if (!stripped) return rest;
    }
}

std::string history_message_content(std::string_view content, std::string_view role, std::size_t limit) {
    if (role != "assistant") return std::string(content);
    const auto trimmed = trim(strip_metadata_comments(content));
    if (trimmed.size() <= limit) return std::string(trimmed);
    const auto head = cut_utf8(trimmed, limit);
    std::string_view kept;
    // A paragraph break wins even when a later sentence end would keep more: with limit 10,
    // "Hi.\n\nThere. More" becomes "Hi." plus the ellipsis, which is added on top of the limit.
    if (auto p = head.rfind("\n\n"); p != std::string_view::npos) {
        kept = head.substr(0, p);
    } else if (auto s = text::last_sentence_end(head); s != std::string_view::npos) {
        kept = head.substr(0, s + 1);
    } else {
        kept = head;
    }
    return std::string(kept) + "\u2026";
}

}  // namespace tolvan::engine
