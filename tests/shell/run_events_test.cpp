/*
 * Checks how URLs and command-line arguments become paths of local project files, and how one
 * request of them reaches the windows. Two tests run tables through the functions that return an
 * optional path. The third follows the whole route: on_opened_urls filters a request, stores the
 * taken paths in the OpenedFiles held by ManagedStates and sends the event over the bus. The steps
 * of that test build on each other, because take_all empties the store.
 */
#include "shell/run_events.hpp"

#include <gtest/gtest.h>

#include "shell/opened_files.hpp"
#include "support/recording_bus.hpp"

namespace tolvan::shell {
namespace {

using testing::RecordingBus;

TEST(OpenedFileRules, UrlsAreTakenOnlyForLocalProjectFiles) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    };
    // %C3%85 is one letter in UTF-8 and comes back as its two bytes. A lone %FF is not valid UTF-8
    // and comes back as EF BF BD, the replacement character. The cut-off escape in broken%2.tolvan
    // refuses the URL, though its text ends in the right extension.
    const Case cases[] = {
        {"file:///home/ann/Book.tolvan", "/home/ann/Book.tolvan"},
        {"file://localhost/home/ann/Book.tolvan", "/home/ann/Book.tolvan"},
        {"FILE:///home/ann/Book.tolvan", "/home/ann/Book.tolvan"},
        {"file:///home/ann/My%20Book.tolvan", "/home/ann/My Book.tolvan"},
        {"file:///home/ann/%C3%85r.tolvan", "/home/ann/\xC3\x85r.tolvan"},
        {"file:///home/ann/bad%FF.tolvan", "/home/ann/bad\xEF\xBF\xBD.tolvan"},
        {"file:///home/ann/a.b.tolvan", "/home/ann/a.b.tolvan"},
        {"file:///home/ann/Book.tolvan?x=1#top", "/home/ann/Book.tolvan"},
        // The extension is compared byte for byte.
        {"file:///home/ann/Book.Tolvan", std::nullopt},
        {"file:///home/ann/Book.TOLVAN", std::nullopt},
        {"file:///home/ann/Book.tolvan.pdf", std::nullopt},
        {"file:///home/ann/Book.pdf", std::nullopt},
        {"file:///home/ann/tolvan", std::nullopt},
        {"file:///home/ann.tolvan/Book", std::nullopt},
        {"file:///home/ann/Book.tolvan/", std::nullopt},
        // Remote files and other schemes.
        {"file://server/share/Book.tolvan", std::nullopt},
        {"https://example.org/Book.tolvan", std::nullopt},
        {"smb://server/Book.tolvan", std::nullopt},
        {"file:relative/Book.tolvan", std::nullopt},
        {"file:///home/ann/broken%2.tolvan", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(project_file_from_url(c.url), c.path) << c.url;
    }
}

TEST(OpenedFileRules, CommandLineArgumentsArePathsOrUrls) {
    struct Case {
        const char* argument;
        std::optional<std::string> path;
    };
    // A relative argument is joined to the folder passed in and its dot segments are folded:
    // ../up/Book.tolvan against /work/dir gives /work/up/Book.tolvan.
    const Case cases[] = {
        {"/tmp/Book.tolvan", "/tmp/Book.tolvan"},
        {"Book.tolvan", "/work/dir/Book.tolvan"},
        {"../up/Book.tolvan", "/work/up/Book.tolvan"},
        {"My%20Book.tolvan", "/work/dir/My%20Book.tolvan"},  // a path is not decoded
        {"file:///tmp/My%20Book.tolvan", "/tmp/My Book.tolvan"},
        {"Book.Tolvan", std::nullopt},
        {"notes.txt", std::nullopt},
        {"https://example.org/Book.tolvan", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(project_file_from_argument(c.argument, "/work/dir"), c.path) << c.argument;
    }
}

TEST(OpenedFileRules, OneRequestIsStoredAndAnnouncedInItsOrder) {
    ManagedStates states;
    states.manage(std::make_shared<OpenedFiles>());
    RecordingBus bus({"main", "window-1"});

    const auto taken =
        on_opened_urls(states, bus, {"file:///a/One.tolvan", "file:///a/paper.pdf", "file:///a/Two%20B.tolvan"});
    EXPECT_EQ(taken, (std::vector<std::string>{"/a/One.tolvan", "/a/Two B.tolvan"}));
    ASSERT_EQ(bus.sent().size(), 2u);
    // Both labels get the same message, and the two taken paths travel in one payload instead of
    // one event per file.
    for (const auto& [label, message] : bus.sent()) {
        EXPECT_EQ(message["kind"], "event");
        EXPECT_EQ(message["event"], "file-opened-external");
        EXPECT_EQ(message["payload"], tolvan::json({"/a/One.tolvan", "/a/Two B.tolvan"}));
    }

    // Nothing taken: nothing stored, nothing sent.
    bus.clear();
    EXPECT_TRUE(on_opened_urls(states, bus, {"file:///a/paper.pdf", "https://x/Y.tolvan"}).empty());
    EXPECT_TRUE(bus.sent().empty());

    on_opened_urls(states, bus, {"file:///a/Three.tolvan"});
    // Nothing has emptied the store since the first request, so its two paths come out ahead of
    // the later one.
    EXPECT_EQ(states.get<OpenedFiles>().take_all(),
              (std::vector<std::string>{"/a/One.tolvan", "/a/Two B.tolvan", "/a/Three.tolvan"}));
    EXPECT_TRUE(states.get<OpenedFiles>().take_all().empty());
}

}  // namespace
}  // namespace tolvan::shell
