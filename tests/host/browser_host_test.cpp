/*
 * Runs a real host on a local port and talks to it as a browser window would, over plain HTTP
 * requests and over the WebSocket bridge, checking the answers and what must stay unanswered. The
 * fixture fills a command table, builds the host from it, adds the browser and menu operations,
 * then starts the host and the runtime's main thread. A test reads the port and token from the
 * host and connects with them under a window label. The base64 and client reader tests need no
 * host and check the helpers that the others rely on. The last tests look below the messages, at
 * frames and at the descriptors of this process, which holds both the host and its clients.
 */
#include "host/browser_host.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/command_registry.hpp"
#include "host/browser_operations.hpp"
#include "host/menu_operations.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "support/bridge_client.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"
#include "util/url.hpp"

namespace tolvan::host {
namespace {
using testing::BridgeClient;
using testing::http_get;
namespace fs = std::filesystem;

// Each test gets a new home folder, table, runtime and host. Members are destroyed in reverse
// order, so the host goes first and the temporary home outlives everything made after it; keep
// `home` first and `host` last when adding members.
class BrowserHostTest : public ::testing::Test {
protected:
    BrowserHostTest() {
        shell::register_commands(table);
        register_all_states(states);
        // A test command that streams many ordered messages from a task.
        table.async(
            "count_to",
            [](const CommandContext&, std::uint32_t n, Channel channel) -> Result<json> {
                // The strings after the lambda name the JSON arguments in the order of its
                // parameters, so `n` fills the count and `onEvent` the channel. The sends all come
                // before the return, which lets a test demand every step ahead of the answer.
                for (std::uint32_t i = 0; i < n; ++i) channel.send("step", i);
                return "done";
            },
            "n", "onEvent");
        table.sync("refuse", [](const CommandContext&) -> Result<json> {
            return fail(AppError::invalid("Database error: locked"));
        });
        // The byte 0xff cannot occur in UTF-8. The JSON value is built without complaint and fails
        // only when it is written out, after the command itself has succeeded.
        table.sync("bad_text", [](const CommandContext&) -> Result<json> { return json("bad \xff byte"); });
        // Long enough that the reply cannot use a WebSocket frame's short length form, which ends
        // at 125 bytes; the frame test reads the extended length.
        table.sync("big_text", [](const CommandContext&) -> Result<json> { return json(std::string(30000, 'x')); });
        // Bytes in, the same bytes back, reversed when asked, so an answer cannot pass for its question.
        table.sync(
            "echo_bytes",
            [](const CommandContext&, std::vector<std::uint8_t> data, std::optional<bool> reversed) -> Result<json> {
                if (reversed.value_or(false)) std::ranges::reverse(data);
                // A result made this way is answered under "bytes" as base64, where other results
                // come under "value".
                return bytes_result(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            },
            "data", "reversed");
        EmbeddedFiles files;
        files.add("index.html", "<html>page</html>");
        files.add("assets/app.js", "console.log(1)");
        host = std::make_unique<BrowserHost>(table, runtime, states, files, BrowserHostOptions{});
        add_browser_operations(host->bridge(), host->services());
        // With this target a click made in a page's menu goes back to the window that sent it,
        // which the menu click test depends on.
        add_menu_operations(host->bridge(), host->services(), menu_bar, MenuClickTarget::AskingWindow);
        host->start();
        runtime.start_main_thread();
    }
    ~BrowserHostTest() override {
        // Teardown reverses the start: the runtime, started last, is shut down first. Both steps
        // run in the destructor's body, while the table, states and host object still exist for
        // any command that is finishing.
        runtime.shutdown();
        host->stop();
    }

    std::map<std::string, std::string> with_token_cookie() const {
        return {{"Cookie", "tolvan_token_" + std::to_string(host->port()) + "=" + host->token()}};
    }

    testing::TempHome home;
    CommandTable table;
    Runtime runtime{2, 1};
    ManagedStates states;
    std::shared_ptr<shell::MenuBar> menu_bar = std::make_shared<shell::MenuBar>(shell::build_menu_bar());
    std::unique_ptr<BrowserHost> host;
};

TEST_F(BrowserHostTest, InvokeRoundTripAndTheTwoFailureForms) {
    BridgeClient client(host->port(), host->token(), "main");
    // The whole answer is compared, so an extra field would fail too. The id is 1 because this is
    // the client's first invoke.
    EXPECT_EQ(client.invoke("get_app_version"),
              (json{{"kind", "result"}, {"id", 1}, {"ok", true}, {"value", "1.0.1"}}));

    auto refused = client.invoke("refuse");
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], (json{{"type", "invalid"}, {"message", "Invalid project: Database error: locked"}}));

    // A result that cannot be written as JSON still answers, as plain text.
    auto unserialisable = client.invoke("bad_text");
    EXPECT_EQ(unserialisable["ok"], false);
    EXPECT_TRUE(unserialisable["error"].is_string());
    EXPECT_NE(unserialisable["error"].get<std::string>().find("failed to serialize"), std::string::npos);

    // Command names are matched with their case, so a capital letter makes this one unknown. A
    // host operation that does not exist is refused in the same words as a command.
    auto unknown = client.invoke("Get_app_version");
    EXPECT_EQ(unknown["error"], "Command Get_app_version not found");
    auto unknown_host_op = client.invoke("plugin:nothing|here");
    EXPECT_EQ(unknown_host_op["error"], "Command plugin:nothing|here not found");
}

TEST_F(BrowserHostTest, ChannelMessagesArriveInOrderBeforeTheAnswer) {
    BridgeClient client(host->port(), host->token(), "main");
    client.send(
        {{"kind", "invoke"}, {"id", 9}, {"cmd", "count_to"}, {"args", {{"n", 500}, {"onEvent", "__CHANNEL__:3"}}}});
    // Each receive must be a channel message, so an answer that overtook even one step stops the
    // test at that step. Checking the number as well catches steps lost, repeated or swapped.
    for (int i = 0; i < 500; ++i) {
        auto message = client.receive();
        ASSERT_TRUE(message);
        ASSERT_EQ((*message)["kind"], "channel") << message->dump();
        EXPECT_EQ((*message)["channel"], 3);
        EXPECT_EQ((*message)["message"], (json{{"type", "step"}, {"data", i}}));
    }
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (json{{"kind", "result"}, {"id", 9}, {"ok", true}, {"value", "done"}}));
}

TEST_F(BrowserHostTest, BytesTravelAsBase64BothWays) {
    BridgeClient client(host->port(), host->token(), "main");
    // All 256 byte values in one string: zero bytes, quotes and bytes that are not valid UTF-8
    // must all survive the trip.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    std::string reversed = every_byte;
    std::ranges::reverse(reversed);
    struct Case {
        std::string sent;
        bool reverse;
        std::string answered;
    };
    const Case cases[] = {{"", false, ""}, {every_byte, false, every_byte}, {every_byte, true, reversed}};
    // Calls sent by hand are numbered from 41 up, across both loops, away from the low ids the
    // client gives its own invokes, so an answer can be matched to its call.
    int id = 40;
    for (const auto& c : cases) {
        client.send({{"kind", "invoke"},
                     {"id", ++id},
                     {"cmd", "echo_bytes"},
                     {"args", {{"data", encode_base64(c.sent)}, {"reversed", c.reverse}}},
                     {"bytes", {"data"}}});
        const auto answer = client.receive();
        ASSERT_TRUE(answer);
        // Comparing the whole object also proves that a byte answer has no "value" beside its
        // "bytes", even when the bytes are empty.
        EXPECT_EQ(*answer, (json{{"kind", "result"}, {"id", id}, {"ok", true}, {"bytes", encode_base64(c.answered)}}));
        EXPECT_EQ(decode_base64((*answer)["bytes"].get<std::string>()), c.answered);
    }
    // Scripts may still send a plain sequence of numbers.
    EXPECT_EQ(client.invoke("echo_bytes", {{"data", {1, 2, 255}}})["bytes"], "AQL/");

    // In order: text that is not base64, a "bytes" list naming an argument that is not there, a
    // listed argument that is an array instead of text, a "bytes" that is not a list, and base64
    // text not listed at all. The last stays a plain string, which does not fit a byte argument.
    const json refused[] = {
        {{"args", {{"data", "not base64!"}}}, {"bytes", {"data"}}},
        {{"args", {{"data", "AQL/"}}}, {"bytes", {"missing"}}},
        {{"args", {{"data", {1, 2}}}}, {"bytes", {"data"}}},
        {{"args", {{"data", "AQL/"}}}, {"bytes", "data"}},
        {{"args", {{"data", "AQL/"}}}},
    };
    for (const auto& r : refused) {
        json message = {{"kind", "invoke"}, {"id", ++id}, {"cmd", "echo_bytes"}};
        message.update(r);
        client.send(message);
        const auto answer = client.receive();
        ASSERT_TRUE(answer) << r.dump();
        EXPECT_EQ((*answer)["id"], id);
        EXPECT_EQ((*answer)["ok"], false) << r.dump();
        EXPECT_TRUE((*answer)["error"].is_string()) << r.dump();
    }
}

TEST(BridgeBase64, PaddingIsOptionalButNothingElseIsLoose) {
    // Four digits carry three bytes, so two left-over digits give one byte and three give two. A
    // single left-over digit holds six bits, too few for a byte, and is refused. Padding may be
    // left out whole but not in part, and nothing may follow it. The URL alphabet's "-" and "_"
    // and line breaks are refused as well.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"", ""},
        {"AQ==", "\x01"},
        {"AQ", "\x01"},
        {"AQI=", "\x01\x02"},
        {"AQID", "\x01\x02\x03"},
        {"A", std::nullopt},
        {"AQ=", std::nullopt},
        {"A===", std::nullopt},
        {"AQ==AQ==", std::nullopt},
        {"AQ-_", std::nullopt},
        {"AQ\nID", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(decode_base64(text), bytes) << text;
    EXPECT_EQ(encode_base64("\x01"), "AQ==");
    EXPECT_EQ(encode_base64("\x01\x02"), "AQI=");
    // Reaches the last two digits of the alphabet: the bits 111110 111111 1111 are 62, 63 and,
    // filled up with two zeros, 60, which are written "+", "/" and "8".
    EXPECT_EQ(encode_base64("\xfb\xff"), "+/8=");
}

// The coder works in wide steps with a byte-wise tail: every length up to a few
// steps, written after other text and read back, against six bits at a time.
TEST(BridgeBase64, EveryLengthMatchesBitByBitCoding) {
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto reference = [&](std::string_view bytes) {
        std::string out;
        // Takes six bits at a time, highest first; bits past the end count as zero. The single
        // byte 13 is 00001101, so the groups are 000011 and 010000, or 3 and 16: "DQ", padded
        // below to "DQ==".
        for (std::size_t bit = 0; bit < bytes.size() * 8; bit += 6) {
            unsigned value = 0;
            for (std::size_t b = bit; b < bit + 6; ++b) {
                const bool set = b < bytes.size() * 8 && (static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1;
                value = value << 1 | (set ? 1 : 0);
            }
            out += alphabet[value];
        }
        while (out.size() % 4 != 0) out += '=';
        return out;
    };
    // Grows by one byte at the end of each round, so it holds exactly `size` bytes when the checks
    // run, starting with none.
    std::string bytes;
    for (std::size_t size = 0; size <= 40; ++size) {
        const std::string expected = reference(bytes);
        std::string message = R"({"bytes":")";
        append_base64(message, bytes);
        EXPECT_EQ(message, R"({"bytes":")" + expected) << size;
        EXPECT_EQ(encode_base64(bytes), expected) << size;
        EXPECT_EQ(decode_base64(expected), bytes) << size;
        // A stray character anywhere, in a whole group or in the tail, is refused.
        for (std::size_t at = 0; at < expected.size() && expected[at] != '='; ++at) {
            // The loop stops at the padding, so each digit in turn is replaced while the length
            // stays right. The refusal can then come only from the character itself.
            std::string broken = expected;
            broken[at] = '.';
            EXPECT_EQ(decode_base64(broken), std::nullopt) << size << " at " << at;
        }
        // The cast keeps the low eight bits, so the bytes run 13, 110, 207, 48 and on. As 97 is
        // odd, no value repeats within these 41 rounds, and a byte put in the wrong place shows.
        bytes += static_cast<char>(size * 97 + 13);
    }
}

// The test client reads the common shapes itself and hands the rest to the
// library: either way a message is the value json::parse gives (the same
// types, members and order) or the same refusal.
TEST(BridgeClientReader, ReadsWhatTheLibraryReads) {
    // The accepted texts include the edges of number reading: a fraction of zero, an exponent,
    // minus zero, and the largest unsigned and smallest signed 64-bit integers. A repeated key
    // keeps its last value, so "z" reads as 3.
    const std::vector<std::string> texts = {
        R"({"kind":"result","id":7,"ok":true,"value":"plain"})",
        R"({"kind":"result","id":7,"ok":true,"value":")" + std::string(30 * 1024, 'w') + R"("})",
        R"( { "a" : [ 1 , -2 , 3.0 , 1e3 , -0 , 18446744073709551615 , -9223372036854775808 ] } )",
        R"({"z":1,"a":2,"z":3})",
        R"({"t":true,"f":false,"n":null,"e":{},"l":[],"nested":[[{"x":[]}]]})",
        R"(["quote \" back \\ slash \/ b \b f \f n \n r \r t \t"])",
        R"(["caf\u00e9 \ud83d\ude00", "\u0001"])",
        "[\"caf\xC3\xA9 \xE2\x80\x94\"]",
        "\"end\"",
        "12",
        // Refused by both.
        "[\"bad \xFF byte\"]",
        "[\"raw \x01 control\"]",
        R"(["bad escape \x"])",
        R"({"a":1} trailing)",
        R"({"a":01})",
        R"({"a":-})",
        R"({"a":tru})",
        R"({"a" 1})",
        R"([1,])",
        R"(["unclosed)",
        "",
    };
    for (const auto& text : texts) {
        // Exactly one of these two is filled in. If the client refuses what the library accepts,
        // its error is compared with the empty `expected_error` and the test fails.
        std::optional<json> expected;
        std::string expected_error;
        try {
            expected = json::parse(text);
        } catch (const json::exception& e) {
            expected_error = e.what();
        }
        try {
            const json read = testing::read_bridge_message(text);
            ASSERT_TRUE(expected) << "read what the library refuses: " << text;
            EXPECT_EQ(read, *expected) << text;
            // Equality alone is too weak here, since the library calls 3 and 3.0 equal. The
            // written form tells an integer from a float.
            EXPECT_EQ(read.dump(), expected->dump()) << text;
        } catch (const json::exception& e) {
            EXPECT_EQ(e.what(), expected_error) << text;
        }
    }
}

TEST_F(BrowserHostTest, EventsReachEveryWindowOrTheTarget) {
    BridgeClient main(host->port(), host->token(), "main");
    BridgeClient other(host->port(), host->token(), "ref-1");
    // Both windows are attached once each has had an answer.
    main.invoke("get_app_version");
    other.invoke("get_app_version");

    // A null target means every window, and the sender gets its own event back like the others.
    main.send(
        {{"kind", "emit"}, {"event", "tolvan://theme-sync"}, {"payload", {{"theme", "dark"}}}, {"target", nullptr}});
    const json event{{"kind", "event"}, {"event", "tolvan://theme-sync"}, {"payload", {{"theme", "dark"}}}};
    EXPECT_EQ(main.receive(), event);
    EXPECT_EQ(other.receive(), event);

    // Sent by the second window and aimed at the first by its label. The sender must hear nothing,
    // which can only be shown by waiting a while.
    other.send({{"kind", "emit"}, {"event", "tolvan://project-found"}, {"payload", 1}, {"target", "main"}});
    EXPECT_EQ((*main.receive())["event"], "tolvan://project-found");
    EXPECT_FALSE(other.receive(std::chrono::milliseconds(200)));
}

TEST_F(BrowserHostTest, RefusesRequestsWithoutTokenForeignOriginOrWrongHost) {
    const std::string port = std::to_string(host->port());
    const std::string good = "/?token=" + host->token();
    struct Case {
        std::string name;
        std::string target;
        std::map<std::string, std::string> headers;
        int status;
    };
    // The wrong token has the right length, so its content is what refuses it. The Host header
    // must be the numeric address with the port: even "localhost" is turned away, as is a foreign
    // name that resolves to this machine. A path such as "/workspace" is answered though no such
    // file is embedded, while a file missing below "/assets/" is a 404.
    const std::vector<Case> cases = {
        {"token in query", good, {}, 200},
        {"token in cookie", "/", with_token_cookie(), 200},
        {"no token", "/", {}, 403},
        {"wrong token", "/?token=" + std::string(host->token().size(), '0'), {}, 403},
        {"cookie of another port", "/", {{"Cookie", "tolvan_token_1=" + host->token()}}, 403},
        {"foreign origin", good, {{"Origin", "http://evil.example"}}, 403},
        {"same origin", good, {{"Origin", "http://127.0.0.1:" + port}}, 200},
        {"localhost name", good, {{"Host", "localhost:" + port}}, 403},
        {"rebinding host", good, {{"Host", "evil.example:" + port}}, 403},
        {"script with cookie", "/assets/app.js", with_token_cookie(), 200},
        {"missing file", "/assets/none.js", with_token_cookie(), 404},
        {"page route", "/workspace", with_token_cookie(), 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http_get(host->port(), c.target, c.headers).status, c.status) << c.name;
    }
    // The first request carries the token in its address and is given the cookie, so the page's
    // own requests can go without it. HttpOnly hides that cookie from scripts, and the policy lets
    // scripts load from the host's own origin.
    auto first = http_get(host->port(), good, {});
    EXPECT_EQ(first.body, "<html>page</html>");
    EXPECT_NE(first.headers["Set-Cookie"].find("HttpOnly"), std::string::npos);
    EXPECT_NE(first.headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);

    // A refused handshake makes the client's constructor throw. Browsers do not apply the
    // same-origin rule to WebSocket connections, so the bridge has to check Origin itself, besides
    // the token and Host.
    EXPECT_THROW(BridgeClient(host->port(), "nope", "main"), std::exception);
    EXPECT_THROW(BridgeClient(host->port(), host->token(), "main", {{"Origin", "http://evil.example"}}),
                 std::exception);
    EXPECT_THROW(BridgeClient(host->port(), host->token(), "main", {{"Host", "attacker.test:" + port}}),
                 std::exception);
    EXPECT_NO_THROW(BridgeClient(host->port(), host->token(), "main", {{"Origin", "http://127.0.0.1:" + port}}));
}

TEST_F(BrowserHostTest, AssetRouteServesOnlyBelowTheDataFolder) {
    const fs::path data = home.data_dir();
    fs::create_directories(data / "projects" / "p" / "assets");
    std::ofstream(data / "projects" / "p" / "assets" / "cover.png") << "PNG";
    std::ofstream(home.path() / "secret.txt") << "secret";
    // The link's own path lies in an assets folder and ends in .png, so it passes any check on the
    // text of the path. Only following it shows that the file is elsewhere.
    fs::create_symlink(home.path() / "secret.txt", data / "projects" / "p" / "assets" / "link.png");

    // The absolute path follows "/asset" directly and supplies the slash between them. The cookie
    // is always sent, so a 404 from this helper is about the path and not the token.
    auto get = [&](const fs::path& path) {
        return http_get(host->port(), "/asset" + url::percent_encode_path(path.string()), with_token_cookie());
    };
    // Only project images: the log and other files of the data folder are not served.
    std::ofstream(data / "tolvan.log") << "log lines";
    std::ofstream(data / "projects" / "p" / "workspace.json") << "{}";
    // Both files exist, yet the answer is the same 404 as for a file that does not.
    EXPECT_EQ(get(data / "tolvan.log").status, 404);
    EXPECT_EQ(get(data / "projects" / "p" / "workspace.json").status, 404);

    auto ok = get(data / "projects" / "p" / "assets" / "cover.png");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "PNG");
    EXPECT_EQ(ok.headers["Content-Type"], "image/png");

    EXPECT_EQ(get(home.path() / "secret.txt").status, 404);
    EXPECT_EQ(get(data / ".." / ".." / ".." / "secret.txt").status, 404);
    EXPECT_EQ(get(data / "projects" / "p" / "assets" / "link.png").status, 404);
    EXPECT_EQ(get(data / "projects").status, 404);
    EXPECT_EQ(http_get(host->port(), "/asset/%2E%2E%2Fsecret.txt", with_token_cookie()).status, 404);
    // Without the cookie the same kind of path gives 403, not 404: the token is checked before the
    // path is looked at.
    EXPECT_EQ(
        http_get(host->port(), "/asset" + url::percent_encode_path(data.string() + "/../../../secret.txt"), {}).status,
        403);
}

TEST_F(BrowserHostTest, FolderListingForThePageDialogs) {
    fs::create_directories(home.path() / "Books" / "Drafts");
    std::ofstream(home.path() / "Books" / "novel.tolvan") << "x";
    BridgeClient client(host->port(), host->token(), "main");

    auto listing = client.invoke("plugin:fs|read_dir", {{"path", (home.path() / "Books").string()}})["value"];
    EXPECT_EQ(listing["path"], (home.path() / "Books").string());
    EXPECT_EQ(listing["parent"], home.path().string());
    EXPECT_EQ(listing["entries"],
              (json{{{"name", "Drafts"}, {"isDirectory", true}}, {{"name", "novel.tolvan"}, {"isDirectory", false}}}));
    // A null path lists the home folder, which gives a dialog somewhere to start. Any other path
    // has to be absolute.
    EXPECT_EQ(client.invoke("plugin:fs|read_dir", {{"path", nullptr}})["value"]["path"], home.path().string());
    EXPECT_EQ(client.invoke("plugin:fs|read_dir", {{"path", "relative"}})["ok"], false);
    EXPECT_EQ(client.invoke("plugin:window|list")["value"], json::array({"main"}));
    // This host looks up no updates, and says so rather than answer that there is none.
    EXPECT_EQ(client.invoke("plugin:updater|check")["value"], (json{{"unchecked", true}}));
}

TEST_F(BrowserHostTest, DroppedFilesAreKeptUnderTheirOwnNames) {
    BridgeClient client(host->port(), host->token(), "main");
    // The page sends the file as a byte argument.
    auto store = [&](const json& args) {
        json message = {{"kind", "invoke"}, {"id", 77}, {"cmd", "plugin:drop|store"}, {"args", args}};
        // Names the byte argument only when it is there, so the case without data is refused for
        // the missing argument and not for a wrong "bytes" list.
        if (args.contains("data")) message["bytes"] = {"data"};
        client.send(message);
        return client.receive().value_or(json(nullptr));
    };
    // "Chapter one\n" with a byte that is not text, so nothing is decoded as text.
    const auto first = store({{"name", "Draft.DOCX"}, {"data", "Q2hhcHRlciBvbmUK/w=="}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    const fs::path path = first["value"].get<std::string>();
    EXPECT_EQ(path.filename(), "Draft.DOCX");
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Chapter one\n\xff");
    // The folder two levels above the stored file must give its owner full rights and everyone
    // else none, whatever the process's umask is.
    EXPECT_EQ(fs::status(path.parent_path().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // The same name twice keeps both copies.
    const auto second = store({{"name", "Draft.DOCX"}, {"data", "eA=="}});
    EXPECT_NE(second["value"], first["value"]);

    // A name must be a single file name: parent steps and separators are refused, the backslash
    // included, although Linux allows it in a name. The last two have a good name with unreadable
    // or missing data.
    const json refused[] = {
        {{"name", "../escape.txt"}, {"data", "eA=="}},
        {{"name", ".."}, {"data", "eA=="}},
        {{"name", "a\\b.txt"}, {"data", "eA=="}},
        {{"name", "ok.txt"}, {"data", "not base64!"}},
        {{"name", "ok.txt"}},
    };
    for (const auto& args : refused) {
        EXPECT_EQ(store(args)["ok"], false) << args.dump();
    }
}

TEST_F(BrowserHostTest, PageMenuClicksReachOnlyTheirOwnWindow) {
    BridgeClient main(host->port(), host->token(), "main");
    BridgeClient other(host->port(), host->token(), "window-2");
    main.invoke("get_app_version");
    other.invoke("get_app_version");

    const auto model = main.invoke("plugin:menu|model")["value"];
    ASSERT_TRUE(model.is_array());
    EXPECT_EQ(model[1]["title"], "File");

    // "New Project" in one browser window must not close the project of another.
    EXPECT_EQ(main.invoke("plugin:menu|activate", {{"id", "file-new-workspace"}})["value"], true);
    // The event is named after the menu item's id and has a null payload.
    EXPECT_EQ(main.receive(), (json{{"kind", "event"}, {"event", "file-new-workspace"}, {"payload", nullptr}}));
    EXPECT_FALSE(other.receive(std::chrono::milliseconds(200)));

    struct Case {
        json args;
        json value;
    };
    // A greyed or unknown item is not an error: the call succeeds with the value false. Leaving
    // out the id altogether fails the call. None of the three may send an event to either window,
    // which the waits at the end check.
    const Case refused[] = {
        {{{"id", "file-save"}}, false},      // greyed until a project is open
        {{{"id", "not-a-menu-id"}}, false},  // no such item
    };
    for (const auto& c : refused) {
        EXPECT_EQ(main.invoke("plugin:menu|activate", c.args)["value"], c.value) << c.args.dump();
    }
    EXPECT_FALSE(main.invoke("plugin:menu|activate", json::object())["ok"].get<bool>());
    EXPECT_FALSE(main.receive(std::chrono::milliseconds(200)));
    EXPECT_FALSE(other.receive(std::chrono::milliseconds(200)));
}

// The first result for call `id`, or null after the timeout.
json result_for(BridgeClient& client, int id) {
    // Skips channel messages, events and answers to other calls. The five seconds start again with
    // each message, so they limit the silence between messages and not the whole wait.
    while (auto message = client.receive(std::chrono::seconds(5))) {
        if ((*message)["kind"] == "result" && (*message)["id"] == id) return *message;
    }
    return nullptr;
}

TEST_F(BrowserHostTest, MessagesThatCannotBeReadAreAnsweredWhenTheirIdCanBe) {
    BridgeClient client(host->port(), host->token(), "main");
    // Nested 200 deep, past the limit of 128, but well-formed JSON.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    struct Case {
        std::string name;
        std::string text;
        int id;
        std::string says;
    };
    const Case cases[] = {
        {"trailing text", R"({"kind":"invoke","id":21,"cmd":"get_app_version","args":{}} and more)", 21,
         "invalid message"},
        {"lone surrogate", R"({"kind":"invoke","id":22,"cmd":"get_app_version","args":{"t":"\ud800"}})", 22,
         "invalid message"},
        {"nested too deep", R"({"kind":"invoke","id":23,"cmd":"get_app_version","args":{"a":)" + deep + "}}", 23,
         "invalid args: nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        client.send_text(c.text);
        const json answer = result_for(client, c.id);
        ASSERT_TRUE(answer.is_object()) << c.name;
        EXPECT_EQ(answer["ok"], false) << c.name;
        EXPECT_TRUE(answer["error"].is_string()) << c.name;
        EXPECT_NE(answer["error"].get<std::string>().find(c.says), std::string::npos) << c.name << answer.dump();
    }

    // Ten megabytes of nesting with no id to answer, and a message past the
    // size limit: dropped, and the window goes on talking.
    client.send_text(std::string(5u << 20, '[') + std::string(5u << 20, ']'));
    // The padding alone is as long as the limit, so the text around it takes the message over. Its
    // id stands near the front but gets no answer: the last check waits to see that none comes
    // late.
    const std::string head = R"({"kind":"invoke","id":24,"cmd":"get_app_version","args":{"pad":")";
    client.send_text(head + std::string(Bridge::kMaxMessageBytes, ' ') + "\"}}");
    EXPECT_EQ(client.invoke("get_app_version")["value"], "1.0.1");
    EXPECT_FALSE(client.receive(std::chrono::milliseconds(100)));
}

TEST_F(BrowserHostTest, ARequestWithTwoHostHeadersIsRefused) {
    const std::string port = std::to_string(host->port());
    // Written out by hand because the other helper takes its headers as a map, which holds one
    // value per name. The first request shows that the good Host passes alone, so the second is
    // refused for the added one.
    const std::string start = "GET /?token=" + host->token() + " HTTP/1.1\r\n";
    EXPECT_EQ(testing::raw_http_status(host->port(), start + "Host: 127.0.0.1:" + port + "\r\n\r\n"), 200);
    EXPECT_EQ(testing::raw_http_status(
                  host->port(), start + "Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port + "\r\n\r\n"),
              403);
}

TEST_F(BrowserHostTest, EveryMessageTravelsAsOneFrame) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    asio::io_context io;
    websocket::stream<asio::ip::tcp::socket> ws(io);
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), host->port()});
    ws.handshake("127.0.0.1:" + std::to_string(host->port()), "/bridge?token=" + host->token() + "&label=main");
    ws.text(true);
    ws.write(asio::buffer(json{{"kind", "invoke"}, {"id", 1}, {"cmd", "big_text"}, {"args", json::object()}}.dump()));

    // The reply's frame read byte for byte: one final text frame holding it all.
    auto& socket = ws.next_layer();
    // The first byte holds the final-frame bit, 0x80, and the frame's kind in its low four bits,
    // where 1 is text. The read can start here because the handshake is over and the host has had
    // nothing to send before this request.
    std::array<std::uint8_t, 2> head{};
    asio::read(socket, asio::buffer(head));
    EXPECT_EQ(head[0] & 0x80, 0x80) << "the first frame is not the last";
    EXPECT_EQ(head[0] & 0x0F, 1);
    // The low seven bits are the length up to 125; 126 means that two more bytes hold it and 127
    // that eight do, highest byte first. A length of 30000 is sent as 126, 0x75, 0x30. A server
    // does not mask its frames, so the payload follows directly.
    std::uint64_t length = head[1] & 0x7F;
    if (length == 126) {
        std::array<std::uint8_t, 2> extended{};
        asio::read(socket, asio::buffer(extended));
        length = (extended[0] << 8) | extended[1];
    } else if (length == 127) {
        std::array<std::uint8_t, 8> extended{};
        asio::read(socket, asio::buffer(extended));
        length = 0;
        for (auto byte : extended) length = (length << 8) | byte;
    }
    std::string payload(length, '\0');
    asio::read(socket, asio::buffer(payload));
    EXPECT_EQ(json::parse(payload)["value"].get<std::string>().size(), 30000u);
}

// Uses every free descriptor number, so the next accept fails with EMFILE.
class DescriptorsExhausted {
public:
    // The limit bounds the number a new descriptor may get, not how many are open. Lowering it to
    // one above the highest in use leaves just the gaps to fill: with 41 the highest and 17 free,
    // the limit is 42, one filler takes 17 and the next open fails. The directory walk's own
    // descriptor is counted and then closed, which leaves one more gap for a filler.
    DescriptorsExhausted() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
        // Only the soft limit changes. The hard limit keeps its saved value, so the destructor can
        // raise the soft one again without special rights.
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    }
    ~DescriptorsExhausted() {
        for (int fd : fillers_) ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

TEST_F(BrowserHostTest, AcceptingPausesWhileDescriptorsRunOut) {
    namespace asio = boost::asio;
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> clients;
    // Opened now, while descriptors are free; connect would otherwise open the socket itself at a
    // time when none is left.
    for (int i = 0; i < 4; ++i) clients.emplace_back(io).open(asio::ip::tcp::v4());
    // UndefinedBehaviorSanitizer checks a type's dynamic type the first time
    // through a memory probe that opens a pipe; with no descriptor free the
    // probe fails and a sound object is reported as having an "invalid vptr".
    // The fault is the runtime's, and no suppression helps: its suppressions
    // file is read only at the first report, which cannot open it either. So
    // one connection is served, and its session given time to close, while
    // descriptors are free: the accept handler's and the session's types are
    // checked before they run out.
    ASSERT_EQ(http_get(host->port(), "/?token=" + host->token(), {}).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Declared outside the block so that the count outlives `exhausted`, whose destructor gives
    // the descriptors back before anything is checked.
    std::uint64_t failed = 0;
    {
        DescriptorsExhausted exhausted;
        // Connecting needs no new descriptor on this side; accepting one does.
        for (auto& client : clients) client.connect({asio::ip::make_address("127.0.0.1"), host->port()});
        // The kernel completes a connection in the listening queue before the program accepts it,
        // so the four connects return at once. This wait gives the host time to try accepting,
        // fail and pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        failed = host->failed_accepts();
    }
    // Checked with descriptors back, so a failure can be reported at all.
    // A retry at once would have failed thousands of times by now.
    EXPECT_GE(failed, 1u);
    // Ten failures in 300 milliseconds would be one about every 30, so this bound holds only if
    // the host waits between tries.
    EXPECT_LE(failed, 10u);
    // With descriptors back, the waiting connections are served.
    EXPECT_EQ(http_get(host->port(), "/?token=" + host->token(), {}).status, 200);
}

// The host's sockets by the port they are bound to: the listening one and
// every connection it accepted.
std::vector<int> sockets_on_port(std::uint16_t port) {
    std::vector<int> out;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat info {};
        // Skips files, pipes and the directory being walked, and any descriptor that another
        // thread has closed since it was listed.
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
        // The local port tells the two ends of a connection apart: the host's end has the host's
        // port, while the test client's end, also in this process, has one picked by the system.
        // An address of another family may be cut short to fit, so the family is checked before
        // the port is read.
        if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) out.push_back(fd);
    }
    return out;
}

TEST_F(BrowserHostTest, ItsSocketsCloseWhenAProgramIsStarted) {
    // A window connected and answered: its connection has been accepted.
    BridgeClient client(host->port(), host->token(), "main");
    ASSERT_EQ(client.invoke("get_app_version")["ok"], true);
    const auto sockets = sockets_on_port(host->port());
    ASSERT_GE(sockets.size(), 2u) << "the listening socket and the window's connection";
    // A descriptor without this flag is inherited by a program the host starts. That program would
    // then hold the port and the window's connection open even after the host has closed its own.
    for (const int fd : sockets) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd;
}

}  // namespace
}  // namespace tolvan::host
