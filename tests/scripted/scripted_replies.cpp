#include "scripted/scripted_replies.hpp"

#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <stdexcept>

#include "util/unicode.hpp"

namespace tolvan::testing::replies {

namespace {

constexpr int created = 1700000000;

std::string sse(const json& payload) { return fmt::format("data: {}\n\n", payload.dump()); }
std::string named_sse(const std::string& event, const json& payload) {
    return fmt::format("event: {}\ndata: {}\n\n", event, payload.dump());
}

ScriptedReply streamed(std::vector<std::string> frames, const std::string& content_type, Millis gap) {
    auto reply = ScriptedReply::stream(std::move(frames), content_type, gap);
    reply.headers.emplace_back("Cache-Control", "no-cache");
    return reply;
}

json ollama_line(const json& message, bool done) {
    json line = {
        {"model", "scripted"}, {"created_at", "2025-01-01T00:00:00.000000Z"}, {"message", message}, {"done", done}};
    if (done) {
        line["done_reason"] = "stop";
        line["total_duration"] = 1200000;
        line["load_duration"] = 10000;
        line["prompt_eval_count"] = 26;
        line["prompt_eval_duration"] = 300000;
        line["eval_count"] = 12;
        line["eval_duration"] = 800000;
    }
    return line;
}

std::vector<ToolCallSpec> calls_from(const json& d) {
    std::vector<ToolCallSpec> calls;
    if (!d.contains("tool_calls")) return calls;
    for (const auto& c : d["tool_calls"]) {
        calls.push_back(ToolCallSpec{c.value("id", std::string()), c.at("name").get<std::string>(),
                                     c.value("arguments", json::object())});
    }
    return calls;
}

std::vector<std::string> strings_from(const json& d, const char* key) {
    return d.contains(key) ? d[key].get<std::vector<std::string>>() : std::vector<std::string>{};
}

}  // namespace

ScriptedReply ollama_chat(const std::string& content, const std::vector<ToolCallSpec>& calls,
                          std::optional<std::string> thinking) {
    json message = {{"role", "assistant"}, {"content", content}};
    if (thinking) message["thinking"] = *thinking;
    if (!calls.empty()) {
        message["tool_calls"] = json::array();
        for (const auto& c : calls)
            message["tool_calls"].push_back({{"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    }
    return ScriptedReply::json(200, ollama_line(message, true));
}

ScriptedReply ollama_chat_stream(const std::vector<std::string>& tokens, Millis gap,
                                 const std::vector<ToolCallSpec>& calls) {
    std::vector<std::string> lines;
    for (const auto& t : tokens)
        lines.push_back(ollama_line({{"role", "assistant"}, {"content", t}}, false).dump() + "\n");
    for (const auto& c : calls) {
        json message = {{"role", "assistant"},
                        {"content", ""},
                        {"tool_calls", json::array({{{"function", {{"name", c.name}, {"arguments", c.arguments}}}}})}};
        lines.push_back(ollama_line(message, false).dump() + "\n");
    }
    lines.push_back(ollama_line({{"role", "assistant"}, {"content", ""}}, true).dump() + "\n");
    return streamed(std::move(lines), "application/x-ndjson", gap);
}

ScriptedReply ollama_embed(const std::vector<std::vector<float>>& vectors) {
    return ScriptedReply::json(200, {{"model", "scripted"},
                                     {"embeddings", vectors},
                                     {"total_duration", 14143917},
                                     {"load_duration", 1019500},
                                     {"prompt_eval_count", 8}});
}

ScriptedReply openai_chat(const std::string& content, const std::vector<ToolCallSpec>& calls,
                          const std::string& finish_reason) {
    json message = {{"role", "assistant"},
                    {"content", content.empty() && !calls.empty() ? json(nullptr) : json(content)},
                    {"refusal", nullptr}};
    if (!calls.empty()) {
        message["tool_calls"] = json::array();
        for (const auto& c : calls) {
            message["tool_calls"].push_back({{"id", c.id},
                                             {"type", "function"},
                                             {"function", {{"name", c.name}, {"arguments", c.arguments.dump()}}}});
        }
    }
    return ScriptedReply::json(
        200,
        {{"id", "chatcmpl-scripted"},
         {"object", "chat.completion"},
         {"created", created},
         {"model", "gpt-4o-2024-08-06"},
         {"choices",
          json::array({{{"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", finish_reason}}})},
         {"usage", {{"prompt_tokens", 19}, {"completion_tokens", 10}, {"total_tokens", 29}}},
         {"system_fingerprint", "fp_scripted"}});
}

ScriptedReply openai_chat_stream(const std::vector<std::string>& tokens, Millis gap) {
    const auto chunk = [](const json& delta, const json& finish) {
        return json{
            {"id", "chatcmpl-scripted"},
            {"object", "chat.completion.chunk"},
            {"created", created},
            {"model", "gpt-4o-2024-08-06"},
            {"system_fingerprint", "fp_scripted"},
            {"choices",
             json::array({{{"index", 0}, {"delta", delta}, {"logprobs", nullptr}, {"finish_reason", finish}}})}};
    };
    std::vector<std::string> frames;
    frames.push_back(sse(chunk({{"role", "assistant"}, {"content", ""}, {"refusal", nullptr}}, nullptr)));
    for (const auto& t : tokens) frames.push_back(sse(chunk({{"content", t}}, nullptr)));
    frames.push_back(sse(chunk(json::object(), "stop")));
    frames.push_back("data: [DONE]\n\n");
    return streamed(std::move(frames), "text/event-stream; charset=utf-8", gap);
}

std::vector<float> bag_of_words_vector(const std::string& text, std::size_t dimensions) {
    std::vector<float> vector(dimensions, 0.0F);
    std::string word;
    const auto flush = [&] {
        if (word.empty()) return;
        vector[std::hash<std::string>{}(word) % dimensions] += 1.0F;
        word.clear();
    };
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += lower_ascii(c);
        } else {
            flush();
        }
    }
    flush();
    return vector;
}

ScriptedReply ollama_embed_each(std::size_t dimensions, Millis answer_time) {
    ScriptedReply reply;
    reply.respond = [dimensions, answer_time](const RecordedRequest& request) {
        std::vector<std::vector<float>> vectors;
        const auto body = request.body_json();
        if (body.contains("input") && body["input"].is_array()) {
            for (const auto& text : body["input"])
                vectors.push_back(bag_of_words_vector(text.get<std::string>(), dimensions));
        }
        auto answer = ollama_embed(vectors);
        answer.stall = answer_time;
        return answer;
    };
    return reply;
}

ScriptedReply openai_embeddings(const std::vector<std::vector<float>>& vectors) {
    json data = json::array();
    for (std::size_t i = 0; i < vectors.size(); ++i)
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectors[i]}});
    return ScriptedReply::json(200, {{"object", "list"},
                                     {"data", data},
                                     {"model", "text-embedding-3-small"},
                                     {"usage", {{"prompt_tokens", 8}, {"total_tokens", 8}}}});
}

ScriptedReply openai_models(const std::vector<std::string>& ids) {
    json data = json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"created", created}, {"owned_by", "system"}});
    return ScriptedReply::json(200, {{"object", "list"}, {"data", data}});
}

ScriptedReply openai_error(int status, const std::string& message, const std::string& type) {
    return ScriptedReply::json(
        status, {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", nullptr}}}});
}

ScriptedReply anthropic_message(const std::string& text, const std::vector<ToolCallSpec>& calls,
                                const std::string& stop_reason) {
    json content = json::array();
    if (!text.empty()) content.push_back({{"type", "text"}, {"text", text}});
    for (const auto& c : calls)
        content.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", c.arguments}});
    return ScriptedReply::json(200, {{"id", "msg_scripted"},
                                     {"type", "message"},
                                     {"role", "assistant"},
                                     {"model", "claude-sonnet-4-20250514"},
                                     {"content", content},
                                     {"stop_reason", calls.empty() ? stop_reason : std::string("tool_use")},
                                     {"stop_sequence", nullptr},
                                     {"usage",
                                      {{"input_tokens", 20},
                                       {"cache_creation_input_tokens", 0},
                                       {"cache_read_input_tokens", 0},
                                       {"output_tokens", 5}}}});
}

ScriptedReply anthropic_stream(const std::vector<std::string>& tokens, Millis gap,
                               const std::vector<std::string>& thinking) {
    std::vector<std::string> frames;
    frames.push_back(named_sse("message_start", {{"type", "message_start"},
                                                 {"message",
                                                  {{"id", "msg_scripted"},
                                                   {"type", "message"},
                                                   {"role", "assistant"},
                                                   {"model", "claude-sonnet-4-20250514"},
                                                   {"content", json::array()},
                                                   {"stop_reason", nullptr},
                                                   {"stop_sequence", nullptr},
                                                   {"usage",
                                                    {{"input_tokens", 20},
                                                     {"cache_creation_input_tokens", 0},
                                                     {"cache_read_input_tokens", 0},
                                                     {"output_tokens", 1}}}}}}));
    int index = 0;
    if (!thinking.empty()) {
        frames.push_back(named_sse("content_block_start",
                                   {{"type", "content_block_start"},
                                    {"index", index},
                                    {"content_block", {{"type", "thinking"}, {"thinking", ""}, {"signature", ""}}}}));
        for (const auto& t : thinking) {
            frames.push_back(
                named_sse("content_block_delta", {{"type", "content_block_delta"},
                                                  {"index", index},
                                                  {"delta", {{"type", "thinking_delta"}, {"thinking", t}}}}));
        }
        frames.push_back(named_sse("content_block_delta",
                                   {{"type", "content_block_delta"},
                                    {"index", index},
                                    {"delta", {{"type", "signature_delta"}, {"signature", "c2NyaXB0ZWQ="}}}}));
        frames.push_back(named_sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        ++index;
    }
    frames.push_back(named_sse(
        "content_block_start",
        {{"type", "content_block_start"}, {"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}));
    frames.push_back(named_sse("ping", {{"type", "ping"}}));
    for (const auto& t : tokens) {
        frames.push_back(named_sse(
            "content_block_delta",
            {{"type", "content_block_delta"}, {"index", index}, {"delta", {{"type", "text_delta"}, {"text", t}}}}));
    }
    frames.push_back(named_sse("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
    frames.push_back(named_sse("message_delta", {{"type", "message_delta"},
                                                 {"delta", {{"stop_reason", "end_turn"}, {"stop_sequence", nullptr}}},
                                                 {"usage", {{"output_tokens", 15}}}}));
    frames.push_back(named_sse("message_stop", {{"type", "message_stop"}}));
    return streamed(std::move(frames), "text/event-stream; charset=utf-8", gap);
}

ScriptedReply anthropic_error(int status, const std::string& message, const std::string& type) {
    return ScriptedReply::json(status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
}

ScriptedReply subscription_chat(const std::string& content, const std::vector<ToolCallSpec>& calls) {
    json body = {
        {"content", content}, {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 4}}}, {"cost_credits", 0.02}};
    if (!calls.empty()) {
        body["tool_calls"] = json::array();
        for (const auto& c : calls)
            body["tool_calls"].push_back({{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
    }
    return ScriptedReply::json(200, body);
}

ScriptedReply subscription_stream(const std::vector<std::string>& tokens, Millis gap) {
    std::vector<std::string> frames;
    for (const auto& t : tokens) frames.push_back(sse({{"type", "token"}, {"content", t}}));
    frames.push_back(sse({{"type", "done"}, {"usage", {{"prompt_tokens", 12}, {"completion_tokens", 4}}}}));
    return streamed(std::move(frames), "text/event-stream", gap);
}

ScriptedReply generate(const json& d) {
    const std::string kind = d.at("generate").get<std::string>();
    const Millis gap{d.value("gap_ms", 0)};
    const auto tokens = strings_from(d, "tokens");
    const std::string content = d.value("content", std::string());
    const auto calls = calls_from(d);
    if (kind == "ollama_chat") {
        std::optional<std::string> thinking;
        if (d.contains("thinking")) thinking = d["thinking"].get<std::string>();
        return ollama_chat(content, calls, thinking);
    }
    if (kind == "ollama_chat_stream") return ollama_chat_stream(tokens, gap, calls);
    if (kind == "ollama_embed_each") return ollama_embed_each(d.value("dimensions", std::size_t{16}));
    if (kind == "ollama_embed") return ollama_embed(d.at("vectors").get<std::vector<std::vector<float>>>());
    if (kind == "openai_chat") return openai_chat(content, calls, d.value("finish_reason", "stop"));
    if (kind == "openai_chat_stream") return openai_chat_stream(tokens, gap);
    if (kind == "openai_embeddings") return openai_embeddings(d.at("vectors").get<std::vector<std::vector<float>>>());
    if (kind == "openai_models") return openai_models(strings_from(d, "ids"));
    if (kind == "openai_error") return openai_error(d.value("status", 500), d.value("message", std::string()));
    if (kind == "anthropic_message") return anthropic_message(content, calls, d.value("stop_reason", "end_turn"));
    if (kind == "anthropic_stream") return anthropic_stream(tokens, gap, strings_from(d, "thinking"));
    if (kind == "anthropic_error") return anthropic_error(d.value("status", 500), d.value("message", std::string()));
    if (kind == "subscription_chat") return subscription_chat(content, calls);
    if (kind == "subscription_stream") return subscription_stream(tokens, gap);
    throw std::invalid_argument("unknown generated reply: " + kind);
}

}  // namespace tolvan::testing::replies
