#pragma once
// The conversation summariser: the summary of the older part of a long
// conversation, its thread facts and the project memories it brings up.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trace.hpp"
#include "providers/chat_provider.hpp"
#include "store/sqlite.hpp"

namespace tolvan::settings {
struct Settings;
}

namespace tolvan::engine {

using providers::ChatProvider;
using settings::Settings;
using store::Connection;

struct SummaryMemory {
    std::string category;
    std::string content;
    bool operator==(const SummaryMemory&) const = default;
};
struct SummarySections {
    std::string summary;
    std::vector<std::string> thread_context;
    std::vector<SummaryMemory> memories;
};

const std::string& summariser_prompt();
SummarySections parse_summary_sections(std::string_view answer);
// A memory text cut to 200 bytes at a sentence or clause end.
std::string shorten_memory_text(std::string_view text);
Result<int> save_thread_summary(Connection& conn, const std::string& id, const std::string& group_id,
                                const std::string& summary);
Result<std::optional<std::string>> get_latest_summary(Connection& conn, const std::string& group_id);
Result<std::optional<std::string>> get_latest_summary_time(Connection& conn, const std::string& group_id);
Result<std::optional<std::string>> load_thread_summary(Connection& conn, const std::string& group_id);
// Summarises the older part of a long conversation when due, stores the
// summary, thread facts and new project memories, and answers the turn's
// conversation summary (the stored one when nothing was due or it failed).
// `stop` ends the wait for the model's summary (a failure) as soon as it
// answers true.
std::optional<std::string> summarise_conversation(const Settings& settings, const ChatProvider& provider,
                                                  Connection& conn, const std::string& group_id, PipelineTrace& trace,
                                                  std::function<bool()> stop = {});

}  // namespace tolvan::engine
