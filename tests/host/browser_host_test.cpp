#include "host/browser_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/browser_operations.hpp"
#include "host/menu_operations.hpp"
#include "host/runtime.hpp"
#include "shell/shell.hpp"
#include "support/bridge_client.hpp"
#include "support/temp_home.hpp"
#include "util/url.hpp"

namespace tolvan::host {
namespace {
using testing::BridgeClient;
using testing::http_get;
namespace fs = std::filesystem;

class BrowserHostTest : public ::testing::Test {
protected:
    BrowserHostTest() {
        shell::register_commands(table);
        shell::register_states(states);
        // A test command that streams many ordered messages from a task.
        table.async(
            "count_to",
            [](const CommandContext&, std::uint32_t n, Channel channel) -> Result<json> {
                for (std::uint32_t i = 0; i < n; ++i) channel.send("step", i);
                return "done";
            },
            "n", "onEvent");
        table.sync("refuse", [](const CommandContext&) -> Result<json> {
            return fail(AppError::invalid("Database error: locked"));
        });
        table.sync("bad_text", [](const CommandContext&) -> Result<json> { return json("bad \xff byte"); });
        EmbeddedFiles files;
        files.add("index.html", "<html>page</html>");
        files.add("assets/app.js", "console.log(1)");
        host = std::make_unique<BrowserHost>(table, runtime, states, files, BrowserHostOptions{});
        add_browser_operations(host->bridge(), host->services());
        add_menu_operations(host->bridge(), host->services(), menu_bar, MenuClickTarget::AskingWindow);
        host->start();
        runtime.start_main_thread();
    }
    ~BrowserHostTest() override {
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

    auto unknown = client.invoke("Get_app_version");
    EXPECT_EQ(unknown["error"], "Command Get_app_version not found");
    auto unknown_host_op = client.invoke("plugin:nothing|here");
    EXPECT_EQ(unknown_host_op["error"], "Command plugin:nothing|here not found");
}

TEST_F(BrowserHostTest, ChannelMessagesArriveInOrderBeforeTheAnswer) {
    BridgeClient client(host->port(), host->token(), "main");
    client.send(
        {{"kind", "invoke"}, {"id", 9}, {"cmd", "count_to"}, {"args", {{"n", 500}, {"onEvent", "__CHANNEL__:3"}}}});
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

TEST_F(BrowserHostTest, EventsReachEveryWindowOrTheTarget) {
    BridgeClient main(host->port(), host->token(), "main");
    BridgeClient other(host->port(), host->token(), "ref-1");
    // Both windows are attached once each has had an answer.
    main.invoke("get_app_version");
    other.invoke("get_app_version");

    main.send(
        {{"kind", "emit"}, {"event", "tolvan://theme-sync"}, {"payload", {{"theme", "dark"}}}, {"target", nullptr}});
    const json event{{"kind", "event"}, {"event", "tolvan://theme-sync"}, {"payload", {{"theme", "dark"}}}};
    EXPECT_EQ(main.receive(), event);
    EXPECT_EQ(other.receive(), event);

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
    auto first = http_get(host->port(), good, {});
    EXPECT_EQ(first.body, "<html>page</html>");
    EXPECT_NE(first.headers["Set-Cookie"].find("HttpOnly"), std::string::npos);
    EXPECT_NE(first.headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);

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
    fs::create_symlink(home.path() / "secret.txt", data / "projects" / "p" / "assets" / "link.png");

    auto get = [&](const fs::path& path) {
        return http_get(host->port(), "/asset" + url::percent_encode_path(path.string()), with_token_cookie());
    };
    auto ok = get(data / "projects" / "p" / "assets" / "cover.png");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "PNG");
    EXPECT_EQ(ok.headers["Content-Type"], "image/png");

    EXPECT_EQ(get(home.path() / "secret.txt").status, 404);
    EXPECT_EQ(get(data / ".." / ".." / ".." / "secret.txt").status, 404);
    EXPECT_EQ(get(data / "projects" / "p" / "assets" / "link.png").status, 404);
    EXPECT_EQ(get(data / "projects").status, 404);
    EXPECT_EQ(http_get(host->port(), "/asset/%2E%2E%2Fsecret.txt", with_token_cookie()).status, 404);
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
    EXPECT_EQ(client.invoke("plugin:fs|read_dir", {{"path", nullptr}})["value"]["path"], home.path().string());
    EXPECT_EQ(client.invoke("plugin:fs|read_dir", {{"path", "relative"}})["ok"], false);
    EXPECT_EQ(client.invoke("plugin:window|list")["value"], json::array({"main"}));
}

TEST_F(BrowserHostTest, PageMenuClicksReachOnlyTheirOwnWindow) {
    BridgeClient main(host->port(), host->token(), "main");
    BridgeClient other(host->port(), host->token(), "window-2");
    main.invoke("get_app_version");
    other.invoke("get_app_version");

    const auto model = main.invoke("plugin:menu|model")["value"];
    ASSERT_TRUE(model.is_array());
    EXPECT_EQ(model[1]["title"], "File");

    // "New Workspace" in one browser window must not close the project of another.
    EXPECT_EQ(main.invoke("plugin:menu|activate", {{"id", "file-new-workspace"}})["value"], true);
    EXPECT_EQ(main.receive(), (json{{"kind", "event"}, {"event", "file-new-workspace"}, {"payload", nullptr}}));
    EXPECT_FALSE(other.receive(std::chrono::milliseconds(200)));

    struct Case {
        json args;
        json value;
    };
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

}  // namespace
}  // namespace tolvan::host
