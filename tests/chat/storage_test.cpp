// Conversations, messages, pinned facts and ratings through the command table.

#include <thread>

#include "chat_fixture.hpp"

namespace tolvan::chat::test {
namespace {

using testing::ScriptedReply;

class ChatStorage : public ChatProject {
protected:
    // Goes through the command rather than SQL, so the conversation's own stamp moves as it does
    // in use. Returns the stored row.
    json add(const std::string& group, const std::string& role, const std::string& content) {
        return ok("add_chat_message", {{"projectId", project_id},
                                       {"groupId", group},
                                       {"role", role},
                                       {"content", content},
                                       {"tokenCount", nullptr}});
    }
    // Takes its arguments by value and adds the project id, which the project commands here need.
    json base(json extra = json::object()) {
        extra["projectId"] = project_id;
        return extra;
    }
};

TEST_F(ChatStorage, GroupsAndMessagesThroughTheTable) {
    const auto created = ok("create_chat_group", base({{"name", "Act two"}, {"category", "brainstorm"}}));
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters.
    EXPECT_EQ(created["id"].get<std::string>().size(), 36U);
    EXPECT_EQ(created["system_prompt"], "");
    EXPECT_EQ(created["created_at"], created["updated_at"]);
    // The expected list is not alphabetical, so this pins the order in which the keys are written
    // as well as their names.
    Strings keys;
    for (const auto& [k, v] : created.items()) keys.push_back(k);
    EXPECT_EQ(keys, (Strings{"id", "name", "category", "system_prompt", "created_at", "updated_at"}));
    const auto id = created["id"].get<std::string>();

    // Refusals name what was wrong, before the database is touched.
    const auto groups = count("SELECT COUNT(*) FROM chat_groups");
    // The match is exact, so a capital letter is enough to be refused. The number 7 fails earlier,
    // while the arguments are decoded, and so gets a message of another shape.
    const std::pair<json, std::string> refusals[] = {
        {"general",
         "Invalid project: Unknown category 'general'; one of chapter, scene, event, backstory, brainstorm, research"},
        {"Brainstorm",
         "Invalid project: Unknown category 'Brainstorm'; one of chapter, scene, event, backstory, brainstorm, "
         "research"},
        {"", "Invalid project: Unknown category ''; one of chapter, scene, event, backstory, brainstorm, research"},
        {7, "invalid args `category` for command `create_chat_group`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& [category, message] : refusals) {
        EXPECT_EQ(error("create_chat_group", base({{"name", "X"}, {"category", category}})), message);
    }
    // Compared with the count taken before the loop, which shows that a refusal leaves no row
    // behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_groups"), groups);
    EXPECT_EQ(ok("get_chat_messages", base({{"groupId", id}})), json::array());

    // A new message moves its conversation to the top; an edit does not.
    const auto first = add(group_id, "user", "Hello");
    // With its first message the fixture's conversation passes the one created just above it.
    const auto top = ok("list_chat_groups", base())[0];
    EXPECT_EQ(top["id"], group_id);
    // Stamps count milliseconds: the next one must be later than this one.
    const std::string stamped = top["updated_at"];
    // The stamps have a fixed width, so comparing them as text compares them in time: a stamp
    // ending in 01.005Z sorts after 01.004Z. Without the wait both conversations could carry the
    // same millisecond and their order would be open.
    const auto clock_moved = [&] {
        return *db().query_value<std::string>("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')") > stamped;
    };
    while (!clock_moved()) std::this_thread::yield();
    add(id, "user", "Other");
    EXPECT_EQ(ok("list_chat_groups", base())[0]["id"], id);
    // The edited message belongs to the other conversation, so a changed stamp would show as that
    // one coming first in the next listing.
    EXPECT_TRUE(
        ok("update_chat_message_content", base({{"messageId", first["id"]}, {"content", "Hello again"}})).is_null());
    EXPECT_EQ(ok("list_chat_groups", base())[0]["id"], id);
    auto counted = ok("add_chat_message",
                      base({{"groupId", group_id}, {"role", "assistant"}, {"content", "Hi"}, {"tokenCount", 42}}));
    EXPECT_EQ(counted["token_count"], 42);
    // `first` is the row as returned when it was added with a null count; null stays distinct from
    // zero.
    EXPECT_TRUE(first["token_count"].is_null());
    const auto messages = ok("get_chat_messages", base({{"groupId", group_id}}));
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0]["content"], "Hello again");

    // The role is checked by the database itself, and its constraint message reaches the caller
    // behind the command's prefix.
    EXPECT_NE(error("add_chat_message", base({{"groupId", group_id}, {"role", "tool"}, {"content", "x"}}))
                  .find("Failed to add chat message: CHECK constraint failed"),
              std::string::npos);
    // A message needs an existing conversation; the foreign key refuses it, so no row is left
    // without an owner.
    EXPECT_NE(error("add_chat_message", base({{"groupId", "nope"}, {"role", "user"}, {"content", "x"}}))
                  .find("FOREIGN KEY constraint failed"),
              std::string::npos);

    EXPECT_TRUE(ok("update_chat_group", base({{"id", id}, {"name", "Act 2"}})).is_null());
    // Renaming an unknown id is not an error: the command answers null as for a known one.
    EXPECT_TRUE(ok("update_chat_group", base({{"id", "missing"}, {"name", "X"}})).is_null());
    // The renamed conversation is first again, although the latest message went to the other one.
    EXPECT_EQ(ok("list_chat_groups", base())[0]["name"], "Act 2");
    EXPECT_TRUE(ok("delete_chat_group", base({{"id", id}})).is_null());
    // Deleting the conversation takes its messages along, here the one with the text "Other".
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE group_id = '" + id + "'"), 0);
}

TEST_F(ChatStorage, DeleteMessagesFromCutsOnlyTheGivenConversation) {
    const auto other = ok("create_chat_group", base({{"name", "B"}, {"category", "research"}}))["id"];
    // Inserted by SQL to choose the stamps: m2 and m3 share a millisecond, and o1 of the other
    // conversation is older than all of them.
    exec(
        "INSERT INTO chat_messages (id, group_id, role, content, created_at) VALUES "
        "('m1', '" +
        group_id +
        "', 'user', 'a', '2026-01-01T00:00:01.000Z'),"
        "('m2', '" +
        group_id +
        "', 'assistant', 'b', '2026-01-01T00:00:02.000Z'),"
        "('m3', '" +
        group_id +
        "', 'user', 'c', '2026-01-01T00:00:02.000Z'),"
        "('o1', '" +
        other.get<std::string>() + "', 'user', 'x', '2026-01-01T00:00:00.000Z')");
    // A message of another conversation decides nothing here.
    EXPECT_NE(error("delete_messages_from", base({{"groupId", group_id}, {"fromMessageId", "o1"}}))
                  .find("Failed to delete messages: "),
              std::string::npos);
    // Had the stamp of o1 been used as the cut, m1, m2 and m3 would all have gone, as each is
    // later. All four rows must still be there.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 4);
    EXPECT_NE(error("delete_messages_from", base({{"groupId", group_id}, {"fromMessageId", "none"}}))
                  .find("Failed to delete messages: "),
              std::string::npos);
    // The cut message and everything stored in the same millisecond or later go.
    EXPECT_TRUE(ok("delete_messages_from", base({{"groupId", group_id}, {"fromMessageId", "m2"}})).is_null());
    // Cutting at m2 also takes m3, which has the same stamp, and leaves m1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE group_id = '" + group_id + "'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE id = 'o1'"), 1);
}

// Calls the functions that other code shares directly on a connection, without the command table
// in between.
TEST_F(ChatStorage, SharedOperations) {
    auto conn = db();
    // One fact a second, p0 the oldest. The seconds are padded to two digits because the stamps
    // are text: unpadded, "9" would sort after "10".
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(
            conn.execute("INSERT INTO chat_pinned_context (id, group_id, content, created_at) VALUES (?1, ?2, "
                         "?3, ?4)",
                         "p" + std::to_string(i), group_id, "fact", fmt::format("2026-01-01T00:00:{:02}.000Z", i)));
    }
    // Ten facts stay: of twelve the two oldest go, and a second call finds nothing more to remove.
    EXPECT_EQ(*prune_pinned_context(conn, group_id), 2);
    EXPECT_EQ(*prune_pinned_context(conn, group_id), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_pinned_context WHERE id IN ('p0', 'p1')"), 0);

    // The lookup takes the result of opening the database, not a connection. A missing row and a
    // failed open both come back as no name, so a caller needs no error path for it.
    EXPECT_EQ(get_chat_group_name(store::open_project_db_by_id(project_id), group_id), "Plot talk");
    EXPECT_EQ(get_chat_group_name(store::open_project_db_by_id(project_id), "missing"), std::nullopt);
    EXPECT_EQ(get_chat_group_name(fail(AppError::io("gone")), group_id), std::nullopt);

    auto stored = insert_chat_message(conn, "m1", group_id, "assistant", "Text", std::nullopt);
    ASSERT_TRUE(stored);
    EXPECT_EQ(to_json(*stored)["token_count"], nullptr);
    // A row whose text column holds another kind fails the read instead of being repaired.
    ASSERT_TRUE(conn.exec("INSERT INTO chat_messages (id, group_id, role, content) VALUES ('m2', '" + group_id +
                          "', 'user', X'41')"));
    // X'41' is a blob, although its byte is the letter A. One such row makes the whole read fail,
    // even with the good row m1 beside it.
    EXPECT_FALSE(query_chat_messages(conn, group_id));
}

// Rates one stored answer and lets the reports go to a scripted server instead of the real
// service.
class Feedback : public ChatStorage {
protected:
    Feedback() {
        // The service is set outside this object, so the destructor has to clear it again or later
        // tests would post to a server that is gone.
        set_feedback_service({server.base_url(), "token-1234567"});
        add(group_id, "user", "Q");
        message_id = add(group_id, "assistant", "A")["id"].get<std::string>();
    }
    ~Feedback() override { set_feedback_service({}); }

    // The category goes along with a "down" rating and is null otherwise; the other fields are
    // fixed, so tests vary just the rating and the tools.
    json rate(const std::string& rating, const json& tools) {
        return ok("set_message_feedback", base({{"messageId", message_id},
                                                {"rating", rating},
                                                {"category", rating == "down" ? json("wrong") : json(nullptr)},
                                                {"routeType", "question"},
                                                {"model", "m"},
                                                {"provider", "ollama"},
                                                {"toolsUsed", tools},
                                                {"hadSelections", false},
                                                {"hadMentions", true}}));
    }

    testing::ScriptedAiServer server;
    std::string message_id;
};

TEST_F(Feedback, RatingReplacesAndIsReported) {
    server.script("POST", "/api/ai-feedback", ScriptedReply::json(200, {{"ok", true}}));
    EXPECT_TRUE(rate("up", json::array({"read_entity"})).is_null());
    // The command does not wait for the report, so the test does. With the first report in before
    // the second rating is made, index 1 below is surely the second.
    ASSERT_TRUE(server.wait_for_requests(1, Millis{5000}));
    EXPECT_TRUE(rate("down", json::array()).is_null());
    ASSERT_TRUE(server.wait_for_requests(2, Millis{5000}));
    const auto report = server.requests()[1];
    EXPECT_EQ(report.header("x-feedback-token"), "token-1234567");
    const auto body = report.body_json();
    // An empty tool list is sent as an empty list, but the stored row read back further down holds
    // null for it.
    EXPECT_EQ(body["tools_used"], json::array());
    EXPECT_EQ(body["rating"], "down");
    EXPECT_EQ(body["app_version"], "1.0.1");

    const auto feedback = ok("get_group_feedback", base({{"groupId", group_id}}));
    // Two ratings of the same message leave one row, the later one.
    ASSERT_EQ(feedback.size(), 1U);
    EXPECT_EQ(feedback[0]["rating"], "down");
    EXPECT_TRUE(feedback[0]["tools_used"].is_null());
    EXPECT_EQ(feedback[0]["had_mentions"], true);
    // A message without a rating gives null, not an error.
    EXPECT_EQ(ok("get_message_feedback", base({{"messageId", "none"}})), nullptr);

    // A refused rating keeps the one before it.
    EXPECT_NE(error("set_message_feedback", base({{"messageId", message_id},
                                                  {"rating", "meh"},
                                                  {"category", nullptr},
                                                  {"routeType", nullptr},
                                                  {"model", nullptr},
                                                  {"provider", nullptr},
                                                  {"toolsUsed", json::array()},
                                                  {"hadSelections", false},
                                                  {"hadMentions", false}}))
                  .find("Failed to save feedback: CHECK constraint failed"),
              std::string::npos);
    // Still the "down" rating from above: the refused save neither replaced nor removed it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM message_feedback WHERE rating = 'down'"), 1);
}

TEST_F(Feedback, UnsentRatingsAreRetriedAndReportsPosted) {
    server.script("POST", "/api/ai-feedback", ScriptedReply::text(503, "busy"));
    rate("up", json::array());
    ASSERT_TRUE(server.wait_for_requests(1, Millis{5000}));
    // The result counts the ratings that got through. The server still answers 503, so it is zero
    // and the rating stays unsent.
    EXPECT_EQ(ok("retry_unsent_feedback", base()), 0);
    // Drops the requests seen so far together with the scripts, which is why the count below
    // starts again from zero.
    server.reset();
    server.script("POST", "/api/ai-feedback", ScriptedReply::json(200, {{"ok", true}}));
    EXPECT_EQ(ok("retry_unsent_feedback", base()), 1);
    // The rating was marked as sent by the call before, so nothing is left to post and the request
    // count stays at one.
    EXPECT_EQ(ok("retry_unsent_feedback", base()), 0);
    EXPECT_EQ(server.request_count(), 1U);

    server.script("POST", "/api/ai-debug-report", ScriptedReply::text(403, "no"));
    EXPECT_EQ(error("send_debug_report", {{"payload", {{"b", 1}, {"a", 2}}}}),
              "Invalid project: Server returned 403: no");
    // The payload was given with b before a; the body goes out with its keys sorted.
    EXPECT_EQ(server.requests().back().body, R"({"a":2,"b":1})");

    // Without a configured service ratings stay local and reports say so.
    set_feedback_service({});
    // Taken before the rating so that the last check can show that neither the rating, the retry
    // nor the report reached the server.
    const auto before = server.request_count();
    rate("up", json::array());
    EXPECT_EQ(ok("retry_unsent_feedback", base()), 0);
    EXPECT_NE(error("send_debug_report", {{"payload", json::object()}}).find("not configured"), std::string::npos);
    EXPECT_EQ(server.request_count(), before);
}

TEST(ChatChannel, EventsAndStoredMessageText) {
    std::vector<json> sent;
    EventSink sink = [&](const json& m) {
        sent.push_back(m);
        return true;
    };
    EXPECT_TRUE(send_chat_event(sink, "done", {{"content", "x"}, {"message_id", nullptr}}));
    // Compared as text, so the order counts: type comes before data.
    EXPECT_EQ(sent[0].dump(), R"({"type":"done","data":{"content":"x","message_id":null}})");

    // A closing arrow inside a value cannot end the comment.
    EXPECT_EQ(metadata_comment("tool_entities", json::array({"a-->b"})), R"(<!--tool_entities:["a--\u003eb"]-->)");
    const auto content = metadata_comment("tool_entities", json::array({"a-->b"})) + "\n" +
                         defuse_metadata_markers("<!--thinking:\"x\"-->Hi <!--tool_results:[]-->");
    // The reader takes the comments at the head of the content. The defused text after the line
    // break has a space behind each opening, so one entry is found, and its escaped arrow is
    // decoded again.
    const auto block = read_metadata_block(content);
    ASSERT_EQ(block.size(), 1U);
    EXPECT_EQ(block[0].second, json::array({"a-->b"}));
    EXPECT_TRUE(content.ends_with("\n<!-- thinking:\"x\"-->Hi <!-- tool_results:[]-->"));

    // Replay: pieces end after each space, eight to a message.
    const auto groups = replay_groups("a b c d e f g h i  j");
    // Two spaces in a row make a piece of their own: the text has eleven pieces, eight in the
    // first message and "i ", " " and "j" in the second.
    EXPECT_EQ(groups, (Strings{"a b c d e f g h ", "i  j"}));
    EXPECT_TRUE(replay_groups("").empty());
}

TEST(ChatChannel, TickerNoticesUntilStoppedOrCancelled) {
    Runtime runtime{1, 1};
    const auto executor = runtime.blocking_pool().get_executor();
    std::mutex mutex;
    Strings notices;
    // The ticker calls this from the runtime's thread while the test reads the list, hence the
    // lock.
    EventSink sink = [&](const json& m) {
        std::lock_guard lock(mutex);
        notices.push_back(m["data"].get<std::string>());
        return true;
    };
    // The ticker holds the only copy of the sink it was given: once `held`
    // expires nothing can be sent any more.
    std::weak_ptr<void> held;
    // The token lives inside the returned function. Its weak pointer expires when the last copy of
    // that function is destroyed, which shows from outside that the ticker has let go.
    auto watched_sink = [&] {
        auto token = std::make_shared<int>();
        held = token;
        return EventSink([sink, token](const json& m) { return sink(m); });
    };
    // Waits by polling, for at most five seconds, so a ticker that keeps its sink fails the test
    // instead of hanging it.
    auto wait_until_released = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!held.expired() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(Millis{1});
        return held.expired();
    };
    auto cancel = std::make_shared<CancelFlag>();
    // Times in milliseconds bring three opening notices and the repeated one that follows them
    // within a short test.
    const TickerSchedule fast{{Millis{5}, Millis{10}, Millis{15}}, Millis{5}};
    {
        ProgressTicker ticker(executor, watched_sink(), cancel, true, fast);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto count = [&] {
            std::lock_guard lock(mutex);
            return notices.size();
        };
        while (count() < 4 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(Millis{1});
        // Has to return with the sink already released: the check that follows does not wait.
        ticker.stop();
        const auto seen = count();
        // Stopped means its sink is gone: nothing can follow.
        EXPECT_TRUE(held.expired()) << "a stopped ticker still holds its sink";
        EXPECT_EQ(count(), seen);
    }
    ASSERT_GE(notices.size(), 4U);
    EXPECT_EQ(Strings(notices.begin(), notices.begin() + 3),
              (Strings{"Processing prompt…", "Still loading — this can take a moment with local models…",
                       "Still processing — large context or cold model start…"}));
    // The elapsed time is shown in whole seconds, so a few milliseconds read as 0s.
    EXPECT_EQ(notices[3], "Still working… (0s)");

    notices.clear();
    // Raised before the second ticker exists, so even its first notice must be held back.
    cancel->raise();
    ProgressTicker cancelled(executor, watched_sink(), cancel, false, fast);
    // A cancelled turn's ticker ends on its own at its first notice, unsent.
    EXPECT_TRUE(wait_until_released()) << "a cancelled ticker kept going";
    EXPECT_TRUE(notices.empty());
}

}  // namespace
}  // namespace tolvan::chat::test
