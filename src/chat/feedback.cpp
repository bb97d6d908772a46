// Ratings of assistant answers, reported to the maker's feedback service, and
// debug reports of a whole conversation.

#include <fmt/format.h>

#include <mutex>

#include "chat/chat_internal.hpp"
#include "engine/text_helpers.hpp"
#include "providers/http_client.hpp"
#include "shell/app_config.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"
#include "store/database.hpp"
#include "util/uuid.hpp"

#ifndef TOLVAN_FEEDBACK_URL
// Used when the build defines no value of its own. A build that defines one must give a string
// literal, since feedback_service() builds a std::string from it.
#define TOLVAN_FEEDBACK_URL ""
#endif
#ifndef TOLVAN_FEEDBACK_TOKEN
#define TOLVAN_FEEDBACK_TOKEN ""
#endif

namespace tolvan::chat {

namespace {

// Guards service_override, which set_feedback_service() may replace while commands on other
// threads read it.
std::mutex service_mutex;
std::optional<FeedbackService> service_override;

// The trailing space matters: callers append "FROM ..." straight after it. The columns must stay
// in step with map_feedback_row and with the prefixed list in get_group_feedback.
constexpr const char* kFeedbackColumns =
    "SELECT id, message_id, rating, category, route_type, model, provider, tools_used, had_selections, "
    "had_mentions, sent, created_at ";

// Builds the request without sending it. The path is joined to base_url with no separator, so
// paths start with a slash and base_url should not end in one.
providers::HttpRequest post(const FeedbackService& service, std::string_view path, const json& body,
                            std::chrono::milliseconds timeout) {
    providers::HttpRequest request;
    request.url = service.base_url + std::string(path);
    request.set_header("Content-Type", "application/json");
    request.set_header("X-Feedback-Token", service.token);
    request.body = engine::dump_json(engine::sorted_keys(body));
    request.timeout = timeout;
    return request;
}

// True only for a 2xx answer: 204 counts, while 302, 500 or a request that got no answer does not.
// The reason is dropped, so callers can only leave the row unsent.
bool accepted(const FeedbackService& service, const json& report) {
    auto answer = providers::perform({}, post(service, "/api/ai-feedback", report, std::chrono::seconds(10)));
    return answer && answer->status >= 200 && answer->status <= 299;
}

// The tools come as a separate list because a fresh rating has them at hand, while a retry must
// parse them from the row's text. Absent optional fields are sent as null, not left out.
json feedback_report(const MessageFeedback& f, const std::vector<std::string>& tools_used) {
    auto optional = [](const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); };
    return {{"app_version", kAppVersion},
            {"category", optional(f.category)},
            {"had_mentions", f.had_mentions},
            {"had_selections", f.had_selections},
            {"id", f.id},
            {"message_id", f.message_id},
            {"model", optional(f.model)},
            {"provider", optional(f.provider)},
            {"rating", f.rating},
            {"route_type", optional(f.route_type)},
            {"tools_used", tools_used}};
}

// Reads back the JSON array that set_message_feedback stored. Parsing does not throw: null text,
// malformed JSON or a value that is not an array gives an empty list.
std::vector<std::string> stored_tools(const std::optional<std::string>& text) {
    if (!text) return {};
    auto value = json::parse(*text, nullptr, false);
    if (!value.is_array()) return {};
    std::vector<std::string> names;
    for (const auto& v : value) {
        // One element that is not a string discards the whole list, including names already
        // collected: ["a", 1] gives no tools, not "a".
        if (!v.is_string()) return {};
        names.push_back(v.get<std::string>());
    }
    return names;
}

// The result is ignored: if the update fails, the row stays unsent and a later retry reports it
// again under the same id.
void mark_feedback_sent(Connection& conn, const std::string& id) {
    (void)conn.execute("UPDATE message_feedback SET sent = 1 WHERE id = ?1", id);
}

// The rating replaces the message's earlier one in one transaction, so a
// failed insert never leaves the message without its previous rating.
Result<json> set_message_feedback(const CommandContext& ctx, const std::string& project_id,
                                  const std::string& message_id, const std::string& rating,
                                  const std::optional<std::string>& category,
                                  const std::optional<std::string>& route_type, const std::optional<std::string>& model,
                                  const std::optional<std::string>& provider,
                                  const std::vector<std::string>& tools_used, bool had_selections, bool had_mentions) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    MessageFeedback f;
    // Each rating gets a new id, even for a message rated before. A late report of a replaced
    // rating then updates no row, and the new rating is not marked sent by mistake.
    f.id = new_uuid();
    f.message_id = message_id;
    f.rating = rating;
    f.category = category;
    f.route_type = route_type;
    f.model = model;
    f.provider = provider;
    // An empty list is stored as NULL; stored_tools turns that back into an empty list, so a retry
    // sends the same tools as the first attempt.
    if (!tools_used.empty()) f.tools_used = engine::dump_json(json(tools_used));
    f.had_selections = had_selections;
    f.had_mentions = had_mentions;
    // The transaction lives inside this lambda, so it has ended, committed or not, before the
    // error is worded or a report is started.
    auto saved = [&]() -> Result<void> {
        auto tx = conn->transaction(true);
        if (!tx) return fail(tx.error());
        if (auto done = conn->execute("DELETE FROM message_feedback WHERE message_id = ?1", message_id); !done) {
            return fail(done.error());
        }
        // sent and created_at are not listed, so they take the table's defaults;
        // retry_unsent_feedback finds the row only while sent is 0.
        if (auto done = conn->execute(
                "INSERT INTO message_feedback (id, message_id, rating, category, route_type, model, provider, "
                "tools_used, had_selections, had_mentions) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                f.id, f.message_id, f.rating, f.category, f.route_type, f.model, f.provider, f.tools_used,
                f.had_selections ? 1 : 0, f.had_mentions ? 1 : 0);
            !done) {
            return fail(done.error());
        }
        return tx->commit();
    }();
    if (!saved)
        return fail(AppError::invalid(fmt::format("Failed to save feedback: {}", database_text(saved.error()))));
    const auto service = feedback_service();
    if (service.configured()) {
        // The command answers without waiting for the service. The task therefore captures copies
        // and opens its own connection, as conn is gone once the command returns. A refused report
        // leaves the saved rating in place for a retry.
        ctx.runtime().spawn([service, report = feedback_report(f, tools_used), project_id, id = f.id] {
            if (!accepted(service, report)) return;
            if (auto c = store::open_project_db_by_id(project_id)) mark_feedback_sent(*c, id);
        });
    }
    return json(nullptr);
}

Result<json> get_message_feedback(const CommandContext&, const std::string& project_id, const std::string& message_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto row =
        conn->query_optional(std::string(kFeedbackColumns) + "FROM message_feedback WHERE message_id = ?1 LIMIT 1",
                             map_feedback_row, message_id);
    if (!row) return fail(AppError::invalid(fmt::format("Failed to get feedback: {}", database_text(row.error()))));
    // A message without a rating is not an error: the query succeeds with no row and the caller
    // gets null.
    if (!*row) return json(nullptr);
    return to_json(**row);
}

Result<json> get_group_feedback(const CommandContext&, const std::string& project_id, const std::string& group_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    // The columns are written out with a prefix because both tables have an id. The join leaves
    // out ratings whose message is no longer stored, and no order is promised.
    auto rows = conn->query_all(
        "SELECT f.id, f.message_id, f.rating, f.category, f.route_type, f.model, f.provider, f.tools_used, "
        "f.had_selections, f.had_mentions, f.sent, f.created_at FROM message_feedback f "
        "JOIN chat_messages m ON f.message_id = m.id WHERE m.group_id = ?1",
        map_feedback_row, group_id);
    if (!rows) {
        return fail(AppError::invalid(fmt::format("Failed to get group feedback: {}", database_text(rows.error()))));
    }
    json out = json::array();
    for (const auto& f : *rows) out.push_back(to_json(f));
    return out;
}

// Sends the unsent ratings one after another and returns how many were accepted.
Result<json> retry_unsent_feedback(const CommandContext&, const std::string& project_id) {
    auto conn = store::open_project_db_by_id(project_id);
    if (!conn) return fail(conn.error());
    auto rows =
        conn->query_all(std::string(kFeedbackColumns) + "FROM message_feedback WHERE sent = 0", map_feedback_row);
    if (!rows) {
        return fail(AppError::invalid(fmt::format("Failed to list unsent feedback: {}", database_text(rows.error()))));
    }
    const auto service = feedback_service();
    std::uint32_t count = 0;
    if (!service.configured()) return json(count);
    for (const auto& f : *rows) {
        // A refused report does not stop the rest: with three rows and the second refused, the
        // result is 2 and the second stays unsent.
        if (!accepted(service, feedback_report(f, stored_tools(f.tools_used)))) continue;
        mark_feedback_sent(*conn, f.id);
        ++count;
    }
    return json(count);
}

// Passes the caller's payload on and stores nothing, so unlike a rating it cannot be retried from
// the database; every failure is returned to the caller.
Result<json> send_debug_report(const CommandContext&, const json& payload) {
    const auto service = feedback_service();
    if (!service.configured()) {
        return fail(AppError::invalid("Failed to send report: the feedback service is not configured in this build"));
    }
    auto answer = providers::perform({}, post(service, "/api/ai-debug-report", payload, std::chrono::seconds(30)));
    if (!answer) return fail(AppError::invalid(fmt::format("Failed to send report: {}", answer.error())));
    // The request got through but was turned down. A 503 without a body reads "Server returned
    // 503: ".
    if (answer->status < 200 || answer->status > 299) {
        return fail(
            AppError::invalid(fmt::format("Server returned {}: {}", answer->status, answer->body.value_or(""))));
    }
    return json(nullptr);
}

}  // namespace

// Returns a copy taken under the lock, so a caller keeps one consistent URL and token even if the
// service is replaced meanwhile.
FeedbackService feedback_service() {
    std::lock_guard lock(service_mutex);
    if (service_override) return *service_override;
    return {TOLVAN_FEEDBACK_URL, TOLVAN_FEEDBACK_TOKEN};
}

void set_feedback_service(FeedbackService service) {
    std::lock_guard lock(service_mutex);
    service_override = std::move(service);
}

void register_feedback_commands(CommandTable& table) {
    // The names follow the order of the handler's parameters after the context; reordering one
    // side means reordering the other.
    table.async("set_message_feedback", set_message_feedback, "projectId", "messageId", "rating", "category",
                "routeType", "model", "provider", "toolsUsed", "hadSelections", "hadMentions");
    table.sync("get_message_feedback", get_message_feedback, "projectId", "messageId");
    table.sync("get_group_feedback", get_group_feedback, "projectId", "groupId");
    table.async("retry_unsent_feedback", retry_unsent_feedback, "projectId");
    table.async("send_debug_report", send_debug_report, "payload");
}

}  // namespace tolvan::chat
