// The desktop host under a private Xvfb: the real interface, the real WebKit
// bridge, native menu actions and a second program start.

#include "host/desktop/desktop_host.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/command_registry.hpp"
#include "desktop/xvfb_session.hpp"
#include "host/content_policy.hpp"
#include "host/embedded_files.hpp"
#include "shell/runtime.hpp"
#include "support/temp_home.hpp"
#include "util/base64.hpp"

extern char** environ;

namespace tolvan::testing {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// set_project_menu_enabled switches these together. file-open is kept out and checked beside them
// as the item that stays enabled.
const std::vector<std::string> kProjectActions = {
    "file-save", "file-save-as", "file-export-backup", "file-create-snapshot", "file-version-history", "export-dialog"};

// One desktop host for the whole program, as GTK and WebKit are set up once per process.
class DesktopEnvironment : public ::testing::Environment {
public:
    static DesktopEnvironment* instance;

    // Without Xvfb this returns early with host_ null, which available() reports so that the tests
    // skip themselves. The environment is complete before the host thread starts, because GTK
    // reads DISPLAY and GDK_BACKEND when it opens its display and setenv must not run beside
    // threads that read the environment.
    void SetUp() override {
        session_ = XvfbSession::start();
        if (!session_) return;
        home_ = std::make_unique<TempHome>();
        // A user past the setup wizard, so every window opens on the welcome page.
        fs::create_directories(home_->data_dir());
        std::ofstream(home_->data_dir() / "settings.json")
            << R"({"provider_type": "ollama", "generation_model": "qwen3.5:9b", "generation_temperature": 0.4,
  "router_model": "qwen3.5:4b", "router_temperature": 0, "summarise_model": "qwen3.5:4b",
  "ollama_base_url": "http://localhost:11434", "retrieval_k": 5, "setup_completed": true,
  "embedding_model": "all-MiniLM-L6-v2", "chunk_size": 1500, "chunk_overlap": 200,
  "conversation_window": 16, "summarise_after": 18})";
        ::setenv("DISPLAY", session_->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        if (!session_->bus_address().empty()) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", session_->bus_address().c_str(), 1);
        }
        table_ = std::make_unique<CommandTable>(build_command_table());
        table_->sync(
            "echo_bytes",
            [](const CommandContext&, std::vector<std::uint8_t> data) -> Result<json> {
                // Reversed rather than sent back as is, so a right answer proves that the handler
                // ran on the decoded bytes: 00 01 02 has to come back as 02 01 00.
                std::ranges::reverse(data);
                return bytes_result(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            },
            "data");
        runtime_ = std::make_unique<Runtime>();
        states_ = std::make_unique<ManagedStates>();
        register_all_states(*states_);
        auto context = host::build_app_context(host::embedded_ui_files());
        ASSERT_TRUE(context) << "the interface must be built (make ui) before the desktop tests";
        host_ = std::make_unique<host::DesktopHost>(*table_, *runtime_, *states_, std::move(*context));
        // The host's main loop runs in its own thread, which leaves the test thread free to wait
        // for results. program and argv live in the lambda, so they last as long as the run() call
        // that uses them.
        thread_ = std::thread([this] {
            char program[] = "tolvan";
            char* argv[] = {program, nullptr};
            host_->run(1, argv);
        });
        // The state of the menu before the page could change anything.
        ASSERT_TRUE(wait_until([&] { return on_gtk([] { return g_application_get_default() != nullptr; }); }));
        // The default application can exist before its actions do. The enabled states are read
        // after file-open is found, as an action that is not there yet could pass for a greyed
        // one.
        ASSERT_TRUE(wait_until([&] { return action_exists("file-open"); }));
        for (const auto& name : kProjectActions) initial_enabled_[name] = action_enabled(name);
        initial_enabled_["file-open"] = action_enabled("file-open");
    }

    // quit() ends run(), join() waits until the thread has left it, and then the runtime is shut
    // down and the host destroyed; the thread works through host_, so the order matters. host_ is
    // set just before the thread starts, so testing it covers thread_ too.
    void TearDown() override {
        if (!host_) return;
        host_->quit();
        thread_.join();
        runtime_->shutdown();
        host_.reset();
    }

    bool available() const { return session_ != nullptr && host_ != nullptr; }
    const XvfbSession& session() const { return *session_; }
    const TempHome& home() const { return *home_; }
    host::DesktopHost& host() { return *host_; }
    const std::map<std::string, bool>& initial_enabled() const { return initial_enabled_; }

    // Hands work to the GTK thread through invoke and blocks until the promise is set, so
    // capturing by reference works: this frame outlives the work. There is no time limit, so the
    // host's main loop must be running or about to run.
    template <class F>
    auto on_gtk(F work) -> decltype(work()) {
        std::promise<decltype(work())> promise;
        auto future = promise.get_future();
        host_->invoke([&] {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        });
        return future.get();
    }

    // The script's value as JSON; null when it failed.
    json eval(const std::string& label, const std::string& script) {
        std::promise<json> promise;
        auto future = promise.get_future();
        host_->invoke([&] {
            host_->evaluate(label, script, [&](bool ok, std::string text) {
                // With exceptions off, text that is not JSON becomes a discarded value instead of
                // throwing inside the callback. A failed script and one that yields null look
                // alike, so pollers take null to mean that there is no answer yet.
                promise.set_value(ok ? json::parse(text, nullptr, false) : json(nullptr));
            });
        });
        if (future.wait_for(10s) != std::future_status::ready) return nullptr;
        return future.get();
    }

    // Polls every 50 ms on the test thread. The limit is checked between calls, so a slow
    // predicate can overrun it, and one last call after the deadline catches a condition that came
    // true during the final sleep.
    template <class P>
    static bool wait_until(P predicate, std::chrono::milliseconds timeout = 20s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (predicate()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return predicate();
    }

    bool action_exists(const std::string& name) {
        return on_gtk([&] {
            GApplication* app = g_application_get_default();
            return app && g_action_map_lookup_action(G_ACTION_MAP(app), name.c_str()) != nullptr;
        });
    }
    bool action_enabled(const std::string& name) {
        return on_gtk([&] {
            return g_action_group_get_action_enabled(G_ACTION_GROUP(g_application_get_default()), name.c_str()) != 0;
        });
    }
    // Returns once the action is activated on the GTK thread, not once a page has received the
    // event, so tests poll events() afterwards.
    void activate(const std::string& name) {
        on_gtk([&] {
            g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()), name.c_str(), nullptr);
        });
    }

    // Waits until the window's interface has answered its first command, then
    // records every message the page receives from then on in window.__seen.
    bool page_ready(const std::string& label) {
        const bool ready = wait_until([&] {
            return eval(label, "document.querySelector('[data-testid=app-version]')?.textContent ?? ''") == "1.0.1";
        });
        if (!ready) return false;
        // The fixture calls this for the main window before each test, so the guard keeps the
        // wrapper from being installed twice, which would record each message twice. The array
        // survives from test to test on the same page, so event counts are totals. Passing
        // messages on to inner keeps the interface working.
        eval(label,
             "if (!window.__seen) { window.__seen = []; const inner = window.__tolvanReceive;"
             " window.__tolvanReceive = (t) => { window.__seen.push(JSON.parse(t)); inner && inner(t); }; } true");
        return true;
    }

    // Sends an invoke from the window's page through the WebKit bridge and waits for its result.
    json invoke_from(const std::string& label, const std::string& cmd, const json& args = json::object(),
                     const json& byte_args = nullptr) {
        const int id = next_id_++;
        json message = {{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}};
        if (!byte_args.is_null()) message["bytes"] = byte_args;
        // Dumped twice: the first gives the JSON text, the second makes a quoted script literal of
        // it, so {"id":9000} becomes "{\"id\":9000}" and the page posts a string, not an object.
        eval(label, "window.webkit.messageHandlers.tolvan.postMessage(" + json(message.dump()).dump() + "); true");
        json result = nullptr;
        wait_until([&] {
            result = eval(
                label, "window.__seen.find(m => m.kind === 'result' && m.id === " + std::to_string(id) + ") ?? null");
            return !result.is_null();
        });
        return result;
    }

    json events(const std::string& label, const std::string& name) {
        return eval(label, "window.__seen.filter(m => m.kind === 'event' && m.event === '" + name + "')");
    }

private:
    // Declared first and so destroyed last: the X server and the bus outlive the host that uses
    // them.
    std::unique_ptr<XvfbSession> session_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<CommandTable> table_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<ManagedStates> states_;
    std::unique_ptr<host::DesktopHost> host_;
    std::thread thread_;
    std::map<std::string, bool> initial_enabled_;
    // Not reset between tests: window.__seen keeps old answers and find() takes the first match,
    // so a repeated id would return a stale result.
    int next_id_ = 9000;
};

DesktopEnvironment* DesktopEnvironment::instance =
    static_cast<DesktopEnvironment*>(::testing::AddGlobalTestEnvironment(new DesktopEnvironment));

class DesktopHostTest : public ::testing::Test {
protected:
    // Skipping or failing here keeps the test body from running. page_ready also installs the
    // recorder that invoke_from and events depend on.
    void SetUp() override {
        if (!DesktopEnvironment::instance->available()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(env().page_ready("main")) << "the main window's interface did not load";
    }
    DesktopEnvironment& env() { return *DesktopEnvironment::instance; }
};

TEST_F(DesktopHostTest, PageLoadsFromTheProgramAndTalksThroughTheBridge) {
    EXPECT_EQ(env().eval("main", "location.href"), "tolvan://localhost/index.html");
    EXPECT_EQ(env().eval("main", "document.title"), "Tolvan");
    EXPECT_EQ(env().eval("main", "localStorage.setItem('k', 'v'); localStorage.getItem('k')"), "v");
    EXPECT_EQ(env().invoke_from("main", "get_app_version")["value"], "1.0.1");
    EXPECT_EQ(env().invoke_from("main", "no_such_command")["error"], "Command no_such_command not found");

    // The window as a person sees it, menu bar included.
    const std::string shot = std::string(TOLVAN_SCREENSHOT_DIR) + "/desktop-main-window.png";
    fs::remove(shot);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(env().on_gtk([&] { return env().host().save_screenshot("main", shot); }));
    EXPECT_GT(fs::file_size(shot), 1000u);
}

TEST_F(DesktopHostTest, BytesTravelAsBase64BothWays) {
    // Takes in the zero byte and bytes that are not valid UTF-8, which plain JSON text could not
    // carry. Its length, 85 x 3 + 1, also leaves base64 a partial last group.
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    std::string reversed = every_byte;
    std::ranges::reverse(reversed);
    for (const auto& [sent, answered] : {std::pair{std::string(), std::string()}, std::pair{every_byte, reversed}}) {
        const json result = env().invoke_from("main", "echo_bytes", {{"data", encode_base64(sent)}}, {"data"});
        ASSERT_EQ(result["ok"], true) << result.dump();
        EXPECT_FALSE(result.contains("value"));
        EXPECT_EQ(result["bytes"], encode_base64(answered));
    }
    EXPECT_EQ(env().invoke_from("main", "echo_bytes", {{"data", "%%%"}}, {"data"})["ok"], false);
}

TEST_F(DesktopHostTest, AssetsAreImagesBelowTheDataFolderOnly) {
    const fs::path data = env().home().data_dir();
    fs::create_directories(data / "projects" / "p" / "assets");
    auto write = [](const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; };
    const std::string png("\x89PNG\r\n\x1a\n0000", 12);
    write(data / "projects" / "p" / "assets" / "cover one.png", png);
    write(data / "projects" / "p" / "assets" / "notes.txt", "secret");
    write(env().home().path() / "outside.png", png);
    // By name the link lies in the assets folder, but its target is outside, so a check of the
    // name alone would serve it.
    fs::create_symlink(env().home().path() / "outside.png", data / "projects" / "p" / "assets" / "link.png");

    struct Case {
        fs::path path;
        bool served;
    };
    // The last case takes four steps up, to p, to projects, to the data folder and then above it,
    // although its text begins with the data folder's path.
    const Case cases[] = {
        {data / "projects" / "p" / "assets" / "cover one.png", true},
        {data / "projects" / "p" / "assets" / "notes.txt", false},
        {env().home().path() / "outside.png", false},
        {data / "projects" / "p" / "assets" / "link.png", false},
        {data / "projects" / "p" / "assets" / ".." / ".." / ".." / ".." / "outside.png", false},
    };
    // The path is cut at the slashes and its parts are escaped one by one, so "cover one.png" is
    // asked for as cover%20one.png. __asset is set to null first, or the poll below would take the
    // previous case's answer.
    for (const auto& c : cases) {
        // Evaluation does not wait for promises: the answer is parked in the page.
        // Dot segments are escaped so that they reach the host unresolved.
        env().eval("main", "window.__asset = null; fetch('/asset' + " + json(c.path.string()).dump() +
                               ".split('/').map(s => s === '..' ? '%2E%2E' : encodeURIComponent(s)).join('/')).then(r "
                               "=> window.__asset = r.ok ? "
                               "r.headers.get('content-type') : 'refused', (e) => window.__asset = 'refused'); true");
        json answer = nullptr;
        env().wait_until([&] {
            answer = env().eval("main", "window.__asset");
            return !answer.is_null();
        });
        if (c.served) {
            EXPECT_EQ(answer, "image/png") << c.path;
        } else {
            EXPECT_EQ(answer, "refused") << c.path;
        }
    }
}

TEST_F(DesktopHostTest, TheInterfaceComesWithTheBrowserHostsContentSecurityPolicy) {
    // The fallbacks "none" and "failed" are not null, so a missing header or a failed fetch ends
    // the poll and shows up in the comparison.
    env().eval("main",
               "window.__policy = null; fetch('/index.html').then(r => window.__policy = "
               "r.headers.get('content-security-policy') || 'none', () => window.__policy = 'failed'); true");
    json policy = nullptr;
    env().wait_until([&] {
        policy = env().eval("main", "window.__policy");
        return !policy.is_null();
    });
    EXPECT_EQ(policy, std::string(host::kContentSecurityPolicy));
}

TEST_F(DesktopHostTest, MenuActivationReachesEveryWindow) {
    ASSERT_EQ(env().invoke_from("main", "plugin:window|create", {{"label", "window-2"}, {"title", "Second"}})["ok"],
              true);
    ASSERT_TRUE(env().page_ready("window-2"));
    const json labels = env().invoke_from("main", "plugin:window|get_all")["value"];
    EXPECT_EQ(labels, json({"main", "window-2"}));
    EXPECT_EQ(env().invoke_from("main", "plugin:window|create", {{"label", "window-2"}})["ok"], false);

    env().activate("help-replay-walkthrough");
    for (const char* label : {"main", "window-2"}) {
        json seen;
        // These are totals since page_ready, so no earlier test may send main this event: one
        // here, two after the second activation below.
        EXPECT_TRUE(env().wait_until([&] {
            seen = env().events(label, "help-replay-walkthrough");
            return seen.size() == 1;
        })) << label;
        EXPECT_EQ(seen[0]["payload"], nullptr) << label;
    }

    // A greyed item does nothing. Activations are handled in turn, so once the
    // item activated after it has reached the page, the greyed one had its chance.
    ASSERT_FALSE(env().action_enabled("file-save"));
    env().activate("file-save");
    env().activate("help-replay-walkthrough");
    EXPECT_TRUE(env().wait_until([&] { return env().events("main", "help-replay-walkthrough").size() == 2; }));
    EXPECT_TRUE(env().events("main", "file-save").empty());

    // From the page, through the same handler as a native click.
    EXPECT_EQ(env().invoke_from("window-2", "plugin:menu|activate", {{"id", "help-reset-onboarding"}})["value"], true);
    EXPECT_TRUE(env().wait_until([&] { return env().events("main", "help-reset-onboarding").size() == 1; }));

    EXPECT_EQ(env().invoke_from("main", "plugin:window|close", {{"label", "window-2"}})["ok"], true);
    // Polled because the list need not have shrunk when the close is answered. The second-start
    // test expects main alone, so the window has to be gone.
    EXPECT_TRUE(env().wait_until(
        [&] { return env().invoke_from("main", "plugin:window|get_all")["value"] == json({"main"}); }));
}

TEST_F(DesktopHostTest, ProjectItemsStartGreyedAndFollowSetProjectMenuEnabled) {
    for (const auto& name : kProjectActions) EXPECT_FALSE(env().initial_enabled().at(name)) << name;
    EXPECT_TRUE(env().initial_enabled().at("file-open"));

    struct Step {
        bool enabled;
    };
    // Two rounds show that the switch works repeatedly, and ending on false leaves the actions
    // greyed, as the menu test expects of file-save.
    for (const Step step : {Step{true}, Step{false}, Step{true}, Step{false}}) {
        const json result = env().invoke_from("main", "set_project_menu_enabled", {{"enabled", step.enabled}});
        ASSERT_EQ(result["ok"], true) << result;
        EXPECT_EQ(result["value"], nullptr);
        // Read once without polling, so the change has to be in force before the command is
        // answered.
        for (const auto& name : kProjectActions) EXPECT_EQ(env().action_enabled(name), step.enabled) << name;
        EXPECT_TRUE(env().action_enabled("file-open"));
        // The page's drawing of the menu sees the same state.
        const json menu = env().invoke_from("main", "plugin:menu|model")["value"];
        // Counting from zero, the seventh entry of the second menu. Checking the label makes a
        // moved entry fail here and not as a wrong state.
        EXPECT_EQ(menu[1]["items"][6]["label"], "Save");
        EXPECT_EQ(menu[1]["items"][6]["enabled"], step.enabled);
    }
    EXPECT_EQ(env().invoke_from("main", "set_project_menu_enabled", {{"enabled", "yes"}})["ok"], false);
}

TEST_F(DesktopHostTest, SecondStartHandsItsProjectFilesToTheRunningInstance) {
    if (env().session().bus_address().empty()) GTEST_SKIP() << "dbus-daemon is not installed";
    // The child runs in a folder of its own, so the relative argument comes out right only if it
    // is resolved against the second start's working directory.
    const fs::path cwd = env().home().path() / "docs";
    fs::create_directories(cwd);
    // Two arguments should get through, the relative path and the file URI with %20 turned into a
    // blank. notes.pdf has another ending, and Other.Tolvan differs in case, which the match does
    // not forgive. The test creates none of these files.
    std::vector<std::string> args = {TOLVAN_BIN, "Draft.tolvan", "file:///tmp/With%20Blank.tolvan", "notes.pdf",
                                     "Other.Tolvan"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    // waitpid has no time limit, so it runs on another thread and the future is waited on instead.
    // status is read once that future is ready.
    std::future<void> exited = std::async(std::launch::async, [&] { ::waitpid(pid, &status, 0); });
    ASSERT_EQ(exited.wait_for(20s), std::future_status::ready) << "the second start did not hand over and end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const json expected = {(cwd / "Draft.tolvan").string(), "/tmp/With Blank.tolvan"};
    json announced;
    EXPECT_TRUE(env().wait_until([&] {
        announced = env().events("main", "file-opened-external");
        return announced.size() == 1;
    }));
    EXPECT_EQ(announced[0]["payload"], expected);
    // The first call takes the list and the second finds it empty, so an opened file is handed out
    // once.
    EXPECT_EQ(env().invoke_from("main", "get_opened_files")["value"], expected);
    EXPECT_EQ(env().invoke_from("main", "get_opened_files")["value"], json::array());
    // Still one program with one window.
    EXPECT_EQ(env().invoke_from("main", "plugin:window|get_all")["value"], json({"main"}));
}

}  // namespace
}  // namespace tolvan::testing
