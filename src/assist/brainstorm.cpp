/*
 * Runs one turn of the brainstorm. The window sends the whole conversation and the concept
 * gathered so far; the turn puts a system prompt in front, asks the model up to a fixed number of
 * times while it keeps calling tools, and passes tool calls and text back as events on the
 * channel. Nothing of the concept is stored here. The only state shared between commands is the
 * cancel flag, which the turn polls and the cancel command raises.
 */
#include <algorithm>
#include <vector>

#include "assist/assist_internal.hpp"
#include "assist/brainstorm_prompt.hpp"
#include "providers/providers.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "util/json_sort.hpp"
#include "util/unicode.hpp"

namespace tolvan::assist {

using providers::ChatMessage;
using providers::ChatRole;

namespace {

// Only the first three requests offer tools. The fourth goes without them, so a model that keeps
// calling tools is brought to answer in words.
constexpr int kBrainstormMaxRequests = 4;

constexpr std::string_view kConceptLead = "\nCurrent book concept gathered so far:\n";
constexpr std::string_view kConceptTail =
    "\n\nDo not ask for information already captured above. Focus on what's missing or ask if they'd like to add "
    "anything else.";
constexpr std::string_view kReminder =
    "\n\nREMINDER \u2014 your response MUST end with a question mark (?) unless you are calling ready_to_create. No "
    "exceptions. Check your response before finishing \u2014 does it end with a question?";
constexpr std::string_view kOpening =
    "[The user just opened the new book brainstorm. They haven't said anything yet. Greet them warmly and ask what "
    "kind of book they'd like to write.]";
constexpr std::string_view kReadyAnswer =
    "Ready to create \u2014 the summary and outline are now displayed to the user in a confirmation panel. Do NOT "
    "repeat the summary or synopsis. Just write 1 short, warm sentence to wrap up (e.g. 'This is going to be a great "
    "story \u2014 take a look and let me know if you're ready to go!').";
constexpr std::string_view kConceptAnswer =
    "Book concept updated. Check if you now have everything needed (genre, 2+ named characters, conflict, chapter "
    "count confirmed by user). If yes, call ready_to_create now. If not, ask the user about what's missing.";

// The one place a brainstorm message leaves the core, so the stream can be
// pointed elsewhere without touching the turn.
void send_brainstorm_event(const Channel& channel, std::string_view type, const json& data) {
    channel.send(type, data);
}

// Anything but a filled object, so null or {} too, counts as a first visit and gets that note
// instead of the concept. The reminder goes last in both cases.
std::string system_prompt(const json& extracted) {
    std::string out(kBrainstormSystemPrompt);
    if (extracted.is_object() && !extracted.empty()) {
        out += kConceptLead;
        out += sorted_keys(extracted).dump(2);
        out += kConceptTail;
    } else {
        out += kFirstVisitNote;
    }
    out += kReminder;
    return out;
}

// An unknown role is treated as the user's, so no message is refused for its role.
ChatRole role_of(const std::string& role) {
    if (role == "system") return ChatRole::System;
    if (role == "assistant") return ChatRole::Assistant;
    return ChatRole::User;
}

// The tools do no work here; the model only gets a fixed text that steers its next step. A tool
// name not known here still gets an answer, so no call is left open.
std::string_view tool_answer(const std::string& name) {
    if (name == "ready_to_create") return kReadyAnswer;
    if (name == "update_book_concept") return kConceptAnswer;
    return "Tool executed.";
}

// Joins the texts of several requests with a blank line and leaves out a piece that the text
// already ends with. After "Nice. What genre?" a second "What genre?" adds nothing. The first text
// is taken as it is, even if blank, so callers filter blank ones where that matters.
void gather(std::string& gathered, const std::string& text) {
    if (gathered.empty()) {
        gathered = text;
        return;
    }
    const auto piece = trim(text);
    if (piece.empty() || trim(gathered).ends_with(piece)) return;
    gathered += "\n\n";
    gathered += text;
}

// Pieces that each keep their trailing space; joined they give the text back.
std::vector<std::string_view> token_pieces(std::string_view text) {
    // The pieces are views into the caller's text, which has to outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Only a space ends a piece; line breaks stay inside. "a  b" with two spaces gives "a ", " "
    // and "b".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            pieces.push_back(text.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

// Reads a message from an object or from a two-element array of role and content. Failures are
// thrown, since this function has no result to return them in.
void from_json(const json& j, BrainstormMessageInput& message) {
    auto text_field = [&](const json& value) {
        if (!value.is_string()) {
            throw json::other_error::create(501, args::mismatch(value, "a string").error(), &j);
        }
        return value.get<std::string>();
    };
    if (j.is_array()) {
        if (j.size() != 2) {
            throw json::other_error::create(
                501, fmt::format("invalid length {}, expected struct BrainstormMessageInput with 2 elements", j.size()),
                &j);
        }
        message = {text_field(j[0]), text_field(j[1])};
        return;
    }
    if (!j.is_object()) {
        throw json::other_error::create(
            501, fmt::format("invalid type: {}, expected struct BrainstormMessageInput", args::describe(j)), &j);
    }
    // The role is looked for first, so an empty object is reported as missing that one. Extra
    // fields are ignored.
    for (const char* key : {"role", "content"}) {
        if (!j.contains(key)) throw json::other_error::create(501, fmt::format("missing field `{}`", key), &j);
    }
    message = {text_field(j.at("role")), text_field(j.at("content"))};
}

// Each turn gets a flag of its own. An earlier turn still running keeps its old flag through the
// shared pointer, but cancel() now reaches only the new one.
CancelFlag BrainstormGenerationState::start_turn() {
    auto fresh = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    flag_ = fresh;
    return fresh;
}

// Only raises the flag; the turn stops when it next looks. With no turn stored this does nothing.
void BrainstormGenerationState::cancel() {
    std::lock_guard lock(mutex_);
    if (flag_) flag_->store(true);
}

void BrainstormGenerationState::finish(const CancelFlag& flag) {
    std::lock_guard lock(mutex_);
    // A newer turn may have stored its own flag meanwhile; that one stays.
    if (flag_ == flag) flag_.reset();
}

bool BrainstormGenerationState::has_flag() {
    std::lock_guard lock(mutex_);
    return flag_ != nullptr;
}

// Unreadable settings fail the command before a flag is stored or an event sent. After that, a
// provider failure is sent as an "error" event, and the turn still closes with "done" and returns
// null.
Result<json> brainstorm_send_message(const CommandContext& ctx, const std::vector<BrainstormMessageInput>& messages,
                                     const json& extracted_data, const Channel& on_event) {
    auto settings = settings::load_settings();
    if (!settings) return fail(settings_error(settings.error()));
    const auto provider = chat_provider_from_settings(*settings);
    auto& state = ctx.state<BrainstormGenerationState>();
    const CancelFlag cancel = state.start_turn();

    const auto tools = brainstorm_tools();
    std::vector<ChatMessage> conversation;
    conversation.push_back(providers::new_chat_message(ChatRole::System, system_prompt(extracted_data)));
    for (const auto& m : messages) conversation.push_back(providers::new_chat_message(role_of(m.role), m.content));
    // With no messages yet, this stands in for the user's first words, so the model has something
    // to greet.
    if (messages.empty()) conversation.push_back(providers::new_chat_message(ChatRole::User, kOpening));

    std::string gathered;
    for (int sent = 0; sent < kBrainstormMaxRequests && !cancel->load(); ++sent) {
        providers::ChatRequest request;
        // Copied rather than moved, because each further request sends the whole conversation
        // again with the tool answers added.
        request.messages = conversation;
        request.model = settings->generation_model;
        if (sent + 1 < kBrainstormMaxRequests) request.tools = tools;
        if (settings->provider_type == providers::ProviderType::Ollama)
            request.keep_alive = settings->ollama_keep_alive;
        request.num_ctx = 8192;
        request.temperature = 0.7F;
        request.think = false;
        // The callback lets a cancel end a request that is already waiting for the model.
        auto response =
            providers::send_chat_request(provider, std::move(request), [&cancel] { return cancel->load(); });
        if (!response) {
            // A cancel ends the request; it is no failure to report.
            if (!cancel->load()) {
                send_brainstorm_event(on_event, "error", providers::provider_error_message(response.error()));
            }
            break;
        }
        if (response->tool_calls.empty()) {
            gather(gathered, response->content);
            break;
        }
        // The calls are sent out before the next request, so the window can take up the concept
        // while the model goes on.
        for (const auto& call : response->tool_calls) {
            json data = json::object();
            data["name"] = call.name;
            data["arguments"] = call.arguments;
            send_brainstorm_event(on_event, "tool_call", data);
        }
        // A blank text beside a tool call must not become the first gathered piece, as gather()
        // would keep it.
        if (!is_blank(response->content)) gather(gathered, response->content);
        // The assistant's message with its calls goes in before the answers, and each answer
        // carries the id of its call, so the model can match them.
        ChatMessage assistant = providers::new_chat_message(ChatRole::Assistant, response->content);
        assistant.tool_calls = response->tool_calls;
        conversation.push_back(std::move(assistant));
        for (const auto& call : response->tool_calls) {
            ChatMessage answer = providers::new_chat_message(ChatRole::Tool, tool_answer(call.name));
            answer.tool_call_id = call.id;
            conversation.push_back(std::move(answer));
        }
    }

    // The text is sent in pieces only after the last request. A cancel stops the pieces, but
    // "done" still carries all that was gathered.
    if (!gathered.empty()) {
        for (auto piece : token_pieces(gathered)) {
            if (cancel->load()) break;
            send_brainstorm_event(on_event, "token", std::string(piece));
        }
    }
    send_brainstorm_event(on_event, "done", json{{"content", gathered}});
    state.finish(cancel);
    return json(nullptr);
}

Result<json> brainstorm_cancel(const CommandContext& ctx) {
    ctx.state<BrainstormGenerationState>().cancel();
    return json(nullptr);
}

}  // namespace tolvan::assist
