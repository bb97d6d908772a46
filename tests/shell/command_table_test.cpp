/*
 * Commands are registered in a table as plain functions; a dispatch converts the JSON arguments of
 * an invocation to the parameter types, runs the function and hands its result to a resolver. The
 * fixture registers small commands with different parameter types, so a test needs just a name and
 * a JSON value to see what the reader accepts or how it words a refusal. The later tests cover
 * name matching, result forms, channel messages and the rule that a resolver answers once.
 */
#include "shell/command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "shell/runtime.hpp"
#include "support/recording_bus.hpp"

namespace tolvan {
namespace {

using testing::RecordingBus;

struct Record {
    std::string title;
    int count = 0;
};
// Both keys are required: at() throws when one is missing, and the reader puts that exception's
// text into its refusal, as the record test below relies on. The default of count therefore does
// not stand in for a missing key.
void from_json(const json& j, Record& r) {
    j.at("title").get_to(r.title);
    j.at("count").get_to(r.count);
}

class CommandTableTest : public ::testing::Test {
protected:
    // The names after each handler pair up with its parameters behind the context, in order:
    // projectId goes to id and newName to name.
    CommandTableTest() {
        table.sync(
            "rename_project",
            [](const CommandContext&, std::string id, std::string name) -> Result<json> {
                return json{id, name};
            },
            "projectId", "newName");
        // Three number types with different limits: a takes signed 64-bit integers, b refuses
        // negatives and values above 4294967295, and c also takes integers.
        table.sync(
            "counts",
            [](const CommandContext&, std::int64_t a, std::uint32_t b, double c) -> Result<json> {
                return json{a, b, c};
            },
            "a", "b", "c");
        table.sync(
            "maybe",
            [](const CommandContext&, std::optional<std::string> v) -> Result<json> {
                return v ? json(*v) : json("absent");
            },
            "value");
        table.sync(
            "flag", [](const CommandContext&, bool on) -> Result<json> { return on; }, "enabled");
        table.sync(
            "ids", [](const CommandContext&, std::vector<std::string> ids) -> Result<json> { return ids.size(); },
            "ids");
        table.sync(
            "record",
            [](const CommandContext&, Record r) -> Result<json> {
                return json{r.title, r.count};
            },
            "record");
        table.sync("nothing", [](const CommandContext&) -> Result<json> { return nullptr; });
        table.sync("broken", [](const CommandContext&) -> Result<json> { return fail(AppError::not_found("/p")); });
        table.sync(
            "stream",
            [](const CommandContext&, Channel channel) -> Result<json> {
                channel.send("tick", 1);
                return nullptr;
            },
            "onEvent");
        table.async(
            "slow_echo", [](const CommandContext&, std::string text) -> Result<json> { return text; }, "text");
    }

    // Dispatches on this thread (standing in for the main executor) and waits
    // for the answer, which for asynchronous commands comes from the pool.
    std::optional<Answer> call(const std::string& command, json args) {
        std::promise<Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{command, std::move(args), "main",
                              Resolver([&promise](Answer a) { promise.set_value(std::move(a)); })};
        // An unknown name gives no value at all, which tests can tell from an answer that reports
        // failure. The invocation is declared after the promise, so a resolver it still holds is
        // destroyed first and has a live promise to answer into.
        if (!table.dispatch(invocation, services)) return std::nullopt;
        return future.get();
    }

    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    // Built from the three members above, so it has to stay declared after them: members are
    // initialised in declaration order.
    Services services{runtime, states, bus};
};

TEST_F(CommandTableTest, ArgumentReaderAcceptsAndRefusesAsATable) {
    struct Case {
        std::string command;
        json args;
        json expected;  // the value on success, or the plain refusal text
        bool ok;
    };
    // Keys match by exact case and unknown keys are ignored. Arguments are read in parameter order
    // and the first bad one is reported, so an empty object for rename_project names projectId and
    // not newName. Null is a wrong type for a plain string but counts as absent for an optional.
    // For b, 4294967296 is one more than 32 unsigned bits can hold and is an invalid value, while
    // 1.5 for a is an invalid type. A bad list element is reported under the list's name.
    const std::vector<Case> cases = {
        {"rename_project", {{"projectId", "p"}, {"newName", "n"}}, {"p", "n"}, true},
        {"rename_project", json::object(),
         "invalid args `projectId` for command `rename_project`: command rename_project missing required key projectId",
         false},
        {"rename_project",
         {{"projectid", "p"}, {"newName", "n"}},
         "invalid args `projectId` for command `rename_project`: command rename_project missing required key projectId",
         false},
        {"rename_project", {{"projectId", "p"}, {"newName", "n"}, {"extra", 1}}, {"p", "n"}, true},
        {"rename_project",
         {{"projectId", nullptr}, {"newName", "n"}},
         "invalid args `projectId` for command `rename_project`: invalid type: null, expected a string",
         false},
        {"rename_project",
         {{"projectId", 5}, {"newName", "n"}},
         "invalid args `projectId` for command `rename_project`: invalid type: integer `5`, expected a string",
         false},
        {"rename_project",
         {{"projectId", "p"}},
         "invalid args `newName` for command `rename_project`: command rename_project missing required key newName",
         false},
        {"rename_project", json::array({"p", "n"}),
         "invalid args `projectId` for command `rename_project`: command rename_project expected a value for key "
         "projectId but the IPC call used a bytes payload",
         false},
        {"counts", {{"a", -3}, {"b", 4}, {"c", 1}}, {-3, 4, 1.0}, true},
        {"counts",
         {{"a", 1.5}, {"b", 4}, {"c", 1}},
         "invalid args `a` for command `counts`: invalid type: floating point `1.5`, expected i64",
         false},
        {"counts",
         {{"a", 1}, {"b", -1}, {"c", 1}},
         "invalid args `b` for command `counts`: invalid value: integer `-1`, expected u32",
         false},
        {"counts",
         {{"a", 1}, {"b", 4294967296LL}, {"c", 1}},
         "invalid args `b` for command `counts`: invalid value: integer `4294967296`, expected u32",
         false},
        {"counts",
         {{"a", 1}, {"b", 2}, {"c", "x"}},
         "invalid args `c` for command `counts`: invalid type: string \"x\", expected f64",
         false},
        {"maybe", json::object(), "absent", true},
        {"maybe", {{"value", nullptr}}, "absent", true},
        {"maybe", {{"value", "v"}}, "v", true},
        {"flag",
         {{"enabled", "true"}},
         "invalid args `enabled` for command `flag`: invalid type: string \"true\", expected a boolean",
         false},
        {"ids", {{"ids", {"a", "b"}}}, 2, true},
        {"ids",
         {{"ids", {"a", 2}}},
         "invalid args `ids` for command `ids`: invalid type: integer `2`, expected a string",
         false},
        {"record", {{"record", {{"title", "t"}, {"count", 2}}}}, {"t", 2}, true},
        {"stream",
         {{"onEvent", "channel-7"}},
         "invalid args `onEvent` for command `stream`: invalid channel value `\"channel-7\"`, expected a string in "
         "the `__CHANNEL__:ID` format",
         false},
        {"stream",
         {{"onEvent", 7}},
         "invalid args `onEvent` for command `stream`: invalid channel value `7`, expected a string in the "
         "`__CHANNEL__:ID` format",
         false},
        {"slow_echo", {{"text", "hi"}}, "hi", true},
        {"slow_echo", json::object(),
         "invalid args `text` for command `slow_echo`: command slow_echo missing required key text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(answer->value, c.expected);
    }
}

TEST_F(CommandTableTest, RecordReaderRefusesWithTheReadersText) {
    auto answer = call("record", {{"record", {{"title", "t"}}}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    // The text after this start is left open, so the test fixes which key was missing but not the
    // rest of the exception's wording.
    EXPECT_THAT(answer->value.get<std::string>(),
                ::testing::StartsWith("invalid args `record` for command `record`: key 'count' not found"));
}

TEST_F(CommandTableTest, ANulInAnyTextArgumentIsRefusedByName) {
    // Three more commands for this test: raw takes any JSON, named has its texts in the map keys,
    // and bytes takes a list of numbers or JSON binary.
    table.sync(
        "raw", [](const CommandContext&, json value) -> Result<json> { return value; }, "value");
    table.sync(
        "named", [](const CommandContext&, std::map<std::string, int> m) -> Result<json> { return m.size(); }, "names");
    table.sync(
        "bytes", [](const CommandContext&, std::vector<std::uint8_t> b) -> Result<json> { return b.size(); },
        "contents");
    // The length is given because a plain C string would end at the NUL: these are five
    // characters, A, n, n, NUL and a.
    const std::string nul("Ann\0a", 5);
    auto refused = [](const std::string& key, const std::string& command) {
        return fmt::format("invalid args `{}` for command `{}`: a text may not contain a NUL character", key, command);
    };
    struct Case {
        std::string command;
        json args;
        json expected;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"rename_project", {{"projectId", "p"}, {"newName", nul}}, refused("newName", "rename_project"), false},
        {"rename_project", {{"projectId", nul}, {"newName", nul}}, refused("projectId", "rename_project"), false},
        {"maybe", {{"value", nul}}, refused("value", "maybe"), false},
        {"ids", {{"ids", {"a", nul}}}, refused("ids", "ids"), false},
        {"record", {{"record", {{"title", nul}, {"count", 2}}}}, refused("record", "record"), false},
        {"named", {{"names", {{nul, 1}}}}, refused("names", "named"), false},
        {"raw", {{"value", {{"deep", {{"deeper", json::array({1, nul})}}}}}}, refused("value", "raw"), false},
        {"slow_echo", {{"text", nul}}, refused("text", "slow_echo"), false},
        {"stream", {{"onEvent", "__CHANNEL__:" + nul}}, refused("onEvent", "stream"), false},
        // A NUL elsewhere than in a text the command reads is no concern of the reader.
        {"rename_project", {{"projectId", "p"}, {"newName", "n"}, {"extra", nul}}, {"p", "n"}, true},
        {"raw", {{"value", "Ann\\u0000a"}}, "Ann\\u0000a", true},
        // Bytes are not text: a file's contents may hold any byte.
        {"bytes", {{"contents", json::binary({'%', 0, 0xff})}}, 3, true},
        {"bytes", {{"contents", {37, 0, 255}}}, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->ok, c.ok);
        EXPECT_EQ(answer->value, c.expected);
    }
}

TEST_F(CommandTableTest, NamesMatchExactly) {
    // A different case, a trailing space, a mere prefix of the name and a plugin prefix each miss.
    for (const std::string name : {"Rename_project", "rename_project ", "rename", "plugin:x|rename_project"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(call(name, json::object()).has_value());
    }
}

TEST_F(CommandTableTest, ResultsAndFailuresTakeTheirForms) {
    EXPECT_EQ(call("nothing", json::object())->value, nullptr);
    auto failure = call("broken", json::object());
    EXPECT_FALSE(failure->ok);
    // An AppError becomes an object with type and message; a refused argument, by contrast, is
    // answered with plain text.
    EXPECT_EQ(failure->value, (json{{"type", "not_found"}, {"message", "Project not found at path: /p"}}));
}

TEST_F(CommandTableTest, ChannelMessagesPrecedeTheAnswer) {
    std::vector<std::string> order;
    std::mutex mutex;
    Invocation invocation{"stream", {{"onEvent", "__CHANNEL__:42"}}, "main", Resolver([&](Answer) {
                              std::lock_guard lock(mutex);
                              order.push_back("answer");
                          })};
    ASSERT_TRUE(table.dispatch(invocation, services));
    // The command is synchronous, so the message and the answer are both in place when dispatch
    // returns.
    ASSERT_EQ(bus->sent().size(), 1u);
    // The id after the colon becomes the number 42, and send("tick", 1) becomes type and data
    // inside message.
    EXPECT_EQ(bus->sent()[0].second,
              (json{{"kind", "channel"}, {"channel", 42}, {"message", {{"type", "tick"}, {"data", 1}}}}));
    EXPECT_EQ(order, std::vector<std::string>{"answer"});
}

TEST(Resolver, AnswersExactlyOnceEvenWhenDroppedUnanswered) {
    std::vector<Answer> answers;
    {
        Resolver resolver([&](Answer a) { answers.push_back(std::move(a)); });
        // Copies share one answer: 1 is delivered, and the later 2 from the other copy is ignored.
        Resolver copy = resolver;
        copy.resolve(Answer::success(1));
        resolver.resolve(Answer::success(2));
    }
    {
        // Destroyed without an answer, it reports a failure itself, so a caller waiting on it is
        // not left hanging.
        Resolver forgotten([&](Answer a) { answers.push_back(std::move(a)); });
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].value, 1);
    EXPECT_FALSE(answers[1].ok);
}

}  // namespace
}  // namespace tolvan
