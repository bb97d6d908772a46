// The request debug dump: what a chat turn sent to the model, as Markdown
// files in the project's debug folder (left out of the project file).

#include "engine/debug_dump.hpp"

#include <fmt/format.h>

#include <ctime>

#include "engine/prompt.hpp"
#include "engine/text_helpers.hpp"
#include "engine/text_internal.hpp"
#include "providers/provider_type.hpp"
#include "util/atomic_file.hpp"
#include "util/file_io.hpp"
#include "util/unicode.hpp"

namespace tolvan::engine {

namespace {

// Renders a chat turn as Markdown and writes it to a debug folder: the request, each round of the
// agent loop, and the final answer. The request dump must come first, since it creates the folder
// and returns the path that the loop and response writers take. Building the text is kept apart
// from writing it, and the message and usage renderers are shared between the files. The results
// of the writes are discarded, so a failed dump does not stop the turn.
std::string local_time(const char* format) {
    const auto now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the caller's own struct, whereas localtime returns a buffer shared between
    // threads.
    localtime_r(&now, &tm);
    char buffer[64];
    // strftime returns 0 when the result does not fit, which would give an empty string. The
    // longest format used here takes 19 characters, well under the 64 available.
    const auto n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

void fenced_markdown(std::string& out, std::string_view content, std::string_view closing) {
    // Four backticks let the content hold ordinary three-backtick code blocks without closing this
    // fence early.
    out += "````markdown\n";
    out += content;
    // The closing fence has to start on its own line to count as one.
    if (!content.ends_with('\n')) out += "\n";
    out += "````";
    out += closing;
}

}  // namespace

// Turns a group name into a single folder name. Slashes and dots become underscores, so "Act 1/2"
// gives "Act 1_2" and adds no path level. An empty name gives an empty tag.
std::string debug_group_tag(std::string_view group_name) {
    std::string tag;
    std::size_t pos = 0;
    while (pos < group_name.size()) {
        // Walking by code point keeps a multi-byte letter whole and replaces a multi-byte symbol
        // with one underscore rather than one per byte.
        auto [cp, n] = decode_utf8(group_name, pos);
        if (text::is_alnum(cp) || cp == U' ' || cp == U'-' || cp == U'_') {
            tag.append(group_name.substr(pos, n));
        } else {
            tag.push_back('_');
        }
        pos += n;
    }
    return std::string(trim(tag));
}

std::string write_messages_debug_section(const std::vector<ChatMessage>& messages) {
    std::string out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        out += fmt::format("### Message {} — {}\n\n", i + 1, providers::role_text(m.role));
        if (m.tool_calls) {
            for (const auto& call : *m.tool_calls) {
                out += fmt::format("**Tool call:** `{}` (id: `{}`)\n```json\n", call.name, call.id);
                out += dump_json(call.arguments, 2);
                out += "\n```\n\n";
            }
        }
        if (m.tool_call_id) out += fmt::format("**Tool call id:** `{}`\n\n", *m.tool_call_id);
        // The size is in bytes. A single line of up to 200 bytes is written as it is; anything
        // longer or with a line break is fenced, so its own Markdown cannot mix with the headings
        // of the dump.
        if (m.content.size() > 200 || text::contains(m.content, "\n")) {
            fenced_markdown(out, m.content, "\n\n");
        } else {
            out += m.content + "\n\n";
        }
        out += "---\n\n";
    }
    return out;
}

std::string write_usage_debug_table(const std::optional<TokenUsage>& usage) {
    if (!usage) return "No usage data returned by provider.\n";
    // A count the provider did not report shows as a dash, which keeps it distinct from a reported
    // zero.
    auto count = [](const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : std::string("—"); };
    std::string out = "| Metric | Count |\n|--------|-------|\n";
    out += "| Prompt tokens | " + count(usage->prompt_tokens) + " |\n";
    out += "| Completion tokens | " + count(usage->completion_tokens) + " |\n";
    out += "| Total tokens | " + count(usage->total_tokens) + " |\n";
    // The three counts above always have a row, but cache rows appear only when the provider
    // reported them.
    if (usage->cache_read_tokens) out += "| Cache read tokens | " + count(usage->cache_read_tokens) + " |\n";
    if (usage->cache_creation_tokens)
        out += "| Cache creation tokens | " + count(usage->cache_creation_tokens) + " |\n";
    return out;
}

// The timestamp is passed in rather than read here, so the text depends on the arguments alone.
std::string request_debug_text(const ChatRequest& request, std::string_view provider_name, std::string_view timestamp) {
    std::string out = "# AI Request Dump\n\n## Metadata\n\n| Key | Value |\n|-----|-------|\n";
    out += fmt::format("| Timestamp | {} |\n", timestamp);
    out += fmt::format("| Provider | {} |\n", provider_name);
    out += fmt::format("| Model | {} |\n", request.model);
    out += fmt::format("| Temperature | {} |\n", request.temperature);
    out += fmt::format("| Max tokens | {} |\n",
                       request.max_tokens ? std::to_string(*request.max_tokens) : std::string("default"));
    // An absent tool list counts as 0, the same as an empty one; only a list that is present gets
    // the definitions section below.
    out += fmt::format("| Tools | {} |\n", request.tools ? request.tools->size() : 0);
    out += fmt::format("| Messages | {} |\n\n", request.messages.size());
    out += "## Messages\n\n" + write_messages_debug_section(request.messages);
    if (request.tools) {
        out += "## Tool Definitions\n\n";
        for (const auto& t : *request.tools) {
            out += fmt::format("### `{}`\n\n{}\n\n**Parameters:**\n```json\n", t.name, t.description);
            // Sorted keys give the parameters a steady order, so dumps of different requests can
            // be compared line by line.
            out += dump_json(sorted_keys(t.parameters), 2);
            out += "\n```\n\n";
        }
    }
    return out;
}

std::optional<std::filesystem::path> write_request_debug_dump(const std::optional<std::filesystem::path>& project_dir,
                                                              std::string_view group_tag,
                                                              std::string_view provider_name,
                                                              const ChatRequest& request) {
    // Without a project folder there is nowhere to write, and the nullopt tells the caller that no
    // dump folder exists for the later files.
    if (!project_dir) return std::nullopt;
    // One folder per day holds one folder per request, such as "14-05-09_Act 1". The tag is
    // cleaned here, so callers may pass the raw group name.
    const auto folder = *project_dir / "debug" / ("chat_" + local_time("%Y-%m-%d")) /
                        fmt::format("{}_{}", local_time("%H-%M-%S"), debug_group_tag(group_tag));
    std::error_code ec;
    // With an error code the call does not throw, and a folder that already exists is not an
    // error.
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::nullopt;
    (void)write_file_atomic(folder / "request.md",
                            request_debug_text(request, provider_name, local_time("%Y-%m-%d %H:%M:%S")));
    return folder;
}

void append_loop_debug_section(const std::filesystem::path& folder, std::size_t iteration,
                               const std::vector<ChatMessage>& request_messages, std::size_t first_request_count,
                               const ChatResponse& response) {
    const auto path = folder / "loop.md";
    std::error_code ec;
    // The file is read whole, extended by one section and written back, so earlier iterations are
    // kept. The title is written only when the file does not exist yet.
    std::string out = std::filesystem::exists(path, ec) ? read_file(path).value_or(std::string())
                                                        : std::string("# Agent Loop Iterations\n\n");
    const auto count = request_messages.size();
    out += fmt::format("## Iteration {}\n\n", iteration);
    // The counts are unsigned, so the comparison guards the subtraction: 12 messages after a first
    // request of 9 gives 3 new, while 5 after 9 gives 0 instead of wrapping to a huge number.
    out += fmt::format("*Total messages: {} ({} new since initial request)*\n\n", count,
                       count > first_request_count ? count - first_request_count : 0);
    // Iterations count from 1. The first writes all its messages; later ones write what was added
    // since the initial request, so messages from earlier rounds appear again.
    if (iteration == 1) {
        out += "### Request messages\n\n" + write_messages_debug_section(request_messages);
    } else {
        std::vector<ChatMessage> added;
        if (count > first_request_count) {
            added.assign(request_messages.begin() + static_cast<std::ptrdiff_t>(first_request_count),
                         request_messages.end());
        } else {
            // A list no longer than the first request has no tail to cut out, so it is written
            // whole.
            added = request_messages;
        }
        out += "### New messages since initial request\n\n" + write_messages_debug_section(added);
    }
    out += "### Response\n\n";
    if (!response.content.empty()) {
        out += "**Content:**\n\n";
        fenced_markdown(out, response.content, "\n\n");
    }
    if (!response.tool_calls.empty()) {
        out += "**Tool calls:**\n\n";
        for (const auto& call : response.tool_calls) {
            auto args = dump_json(sorted_keys(call.arguments), 2);
            std::string indented;
            for (char c : args) {
                indented.push_back(c);
                // The JSON sits inside a list item, so each line after a break needs two spaces to
                // stay in it. The first line gets its indent from the format string below.
                if (c == '\n') indented += "  ";
            }
            out += fmt::format("- `{}` (id: `{}`)\n  ```json\n  {}\n  ```\n", call.name, call.id, indented);
        }
        out += "\n";
    }
    if (response.truncated) out += "**⚠ Response was truncated (hit max_tokens limit)**\n\n";
    out += "### Token usage\n\n" + write_usage_debug_table(response.usage) + "\n---\n\n";
    (void)write_file_atomic(path, out);
}

// Writes the answer with its timing and token usage into the folder made for the request. The file
// is written in one go, so a second call for the same folder replaces the first.
void write_response_debug_dump(const std::filesystem::path& folder, std::uint64_t elapsed_ms,
                               std::size_t agent_iterations, const std::optional<TokenUsage>& usage,
                               std::string_view answer) {
    std::string out = "# AI Response\n\n## Metadata\n\n| Key | Value |\n|-----|-------|\n";
    out += fmt::format("| Elapsed | {}ms |\n", elapsed_ms);
    out += fmt::format("| Agent iterations | {} |\n\n", agent_iterations);
    out += "## Token Usage\n\n" + write_usage_debug_table(usage);
    out += "\n## Full Response\n\n";
    fenced_markdown(out, answer, "\n");
    (void)write_file_atomic(folder / "response.md", out);
}

}  // namespace tolvan::engine
