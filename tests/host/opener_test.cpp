// The opener against a stand-in xdg-open on PATH that tells its pid and then
// ends at once or stays, as a viewer run in the foreground does.

#include "host/opener.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/runtime.hpp"
#include "support/temp_home.hpp"

namespace tolvan::host {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Done>
bool wait_until(Done done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class OpenerTest : public ::testing::Test {
protected:
    // The stand-in writes its pid where the test reads it, then runs `rest`.
    void install_opener(const std::string& rest) {
        const fs::path bin = home.path() / "bin";
        fs::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".part'\nmv '"
                                        << pid_file.string() << ".part' '" << pid_file.string() << "'\n"
                                        << rest << "\n";
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    }

    std::optional<pid_t> opener_pid() {
        std::optional<pid_t> pid;
        wait_until(
            [&] {
                std::ifstream in(pid_file);
                pid_t value = 0;
                if (in >> value) pid = value;
                return pid.has_value();
            },
            30s);
        return pid;
    }

    testing::TempHome home;
    fs::path pid_file = home.path() / "opener.pid";
    std::optional<testing::ScopedEnv> path;
};

TEST_F(OpenerTest, AnOpenerThatEndsIsReaped) {
    install_opener("exit 0");
    Runtime runtime(1, 1);
    ASSERT_TRUE(open_with_default_application(runtime, "https://example.org/"));
    const auto pid = opener_pid();
    ASSERT_TRUE(pid.has_value());
    // Reaped, it leaves no zombie behind.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(fs::path("/proc") / std::to_string(*pid)); }, 30s));
}

TEST_F(OpenerTest, QuittingDoesNotWaitForAnOpenerThatStays) {
    install_opener("exec sleep 600");
    Runtime runtime(1, 1);
    ASSERT_TRUE(open_with_default_application(runtime, "https://example.org/"));
    const auto pid = opener_pid();
    ASSERT_TRUE(pid.has_value());
    // Returns at once: a wait for the opener would last as long as the viewer.
    runtime.shutdown();
    EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(*pid))) << "the viewer is the writer's to close";
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
}

TEST_F(OpenerTest, RefusesWhatIsNoAddressOrFile) {
    install_opener("exit 0");
    Runtime runtime(1, 1);
    for (const std::string_view target : {"", "--help", "file:///etc/passwd", "relative/path", "https://x\n"}) {
        EXPECT_FALSE(open_with_default_application(runtime, target)) << target;
    }
    EXPECT_FALSE(fs::exists(pid_file));
}

}  // namespace
}  // namespace tolvan::host
