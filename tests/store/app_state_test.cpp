/*
 * Checks the small files that keep a project's state on disk: the times and fields of the
 * manifest, the list of recent projects, and the record that tells whether a project file changed
 * since the last sync. The manifest tests compare exact text and the kind of error for bad input.
 * The list tests go through load_app_state and update_app_state, also with threads and forked
 * processes writing at once and with the lock held elsewhere. The sync test first relies on the
 * old time stamp, then on the record that replaces it.
 */
#include "store/app_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "lifecycle_helpers.hpp"
#include "store/archive.hpp"
#include "store/manifest.hpp"
#include "store/sync_record.hpp"
#include "support/temp_home.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;
using testing::TempDir;
using testing::write_text;

TEST(ManifestTimes, FractionDigitsAreTheFewestExactAndOffsetsConvertToUtc) {
    const UtcTime base = sys_days{2026y / 3 / 1} + 9h + 15min + 2s;
    // The fraction grows in groups of three digits and is left out when zero: 500ms prints as
    // .500, one microsecond as .000001, and a value with odd nanoseconds takes nine digits.
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {0ns, "2026-03-01T09:15:02Z"},
        {500ms, "2026-03-01T09:15:02.500Z"},
        {1us, "2026-03-01T09:15:02.000001Z"},
        {123456789ns, "2026-03-01T09:15:02.123456789Z"},
    };
    for (const auto& [offset, text] : cases) {
        EXPECT_EQ(format_utc_time(base + offset), text);
        EXPECT_EQ(parse_rfc3339(text), base + offset) << text;
    }
    // With false as second argument the zero offset is spelled +00:00 instead of Z.
    EXPECT_EQ(format_utc_time(base, false), "2026-03-01T09:15:02+00:00");
    // The offset is subtracted to reach UTC: 11:15:02 at +02:00 is 09:15:02, and 04:15:02.5 at
    // -05:00 is 09:15:02.5. One fraction digit is enough when reading.
    EXPECT_EQ(parse_rfc3339("2026-03-01T11:15:02+02:00"), base);
    EXPECT_EQ(parse_rfc3339("2026-03-01T04:15:02.5-05:00"), base + 500ms);
    // A date alone, a time without an offset, month 13 and plain words are refused; a missing
    // offset is not taken as UTC.
    for (const char* bad : {"2026-03-01", "2026-03-01T09:15:02", "2026-13-01T09:15:02Z", "yesterday"}) {
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    }
}

TEST(Manifest, WrittenExactlyAndReadByItsRules) {
    TempDir tmp;
    WorkspaceManifest m = new_workspace_manifest("  Storm  ");
    EXPECT_NE(m.project_id, new_workspace_manifest("x").project_id);
    EXPECT_EQ(m.created, m.last_modified);
    // Both times are pinned so that the written text can be compared exactly. The project_id
    // differs from one manifest to the next and is therefore spliced into the expected text.
    m.created = m.last_modified = sys_days{2026y / 3 / 1} + 9h;
    const fs::path file = tmp.path() / "workspace.json";
    ASSERT_TRUE(write_workspace_manifest(m, file));
    // The spaces around the name survive, and the file ends at the closing brace with no newline
    // after it.
    EXPECT_EQ(testing::read_text(file), "{\n  \"project_id\": \"" + m.project_id +
                                            "\",\n  \"name\": \"  Storm  \",\n  \"schema_version\": 7,\n"
                                            "  \"app_version\": \"1.0.1\",\n  \"created\": \"2026-03-01T09:00:00Z\",\n"
                                            "  \"last_modified\": \"2026-03-01T09:00:00Z\"\n}");
    EXPECT_EQ(read_workspace_manifest(file)->name, "  Storm  ");

    // The closing brace is left off so that a case can append more fields before closing the
    // object itself.
    const std::string good = R"({"project_id":"p","name":"n","schema_version":7,"app_version":"1.0.1",)"
                             R"("created":"2026-03-01T09:00:00Z","last_modified":"2026-03-01T09:00:00Z")";
    struct Case {
        std::string text;
        std::optional<std::string> error_part;  // none: reads
    };
    const std::vector<Case> cases = {
        {good + R"(,"extra":true})", std::nullopt},
        {good + "}\n\n", std::nullopt},
        {R"({"project_id":"p","name":"n","schema_version":7,"app_version":"1","created":"2026-03-01T09:00:00Z"})",
         "missing field `last_modified`"},
        {good + R"(,"name":"again"})", "duplicate field `name`"},
        {R"({"project_id":"p","name":"n","schema_version":-1,"app_version":"1","created":"2026-03-01T09:00:00Z","last_modified":"2026-03-01T09:00:00Z"})",
         "schema_version"},
        {R"({"project_id":"p","name":"n","schema_version":7.5,"app_version":"1","created":"2026-03-01T09:00:00Z","last_modified":"2026-03-01T09:00:00Z"})",
         "schema_version"},
        {good + "} trailing", ""},
    };
    for (const auto& c : cases) {
        write_text(file, c.text);
        auto read = read_workspace_manifest(file);
        if (!c.error_part) {
            EXPECT_TRUE(read) << c.text << " -> " << read.error().display();
            continue;
        }
        // Asserted rather than expected, because the lines below read the error, which exists only
        // when the read failed.
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind(), ErrorKind::Json) << c.text;
        EXPECT_NE(read.error().text().find(*c.error_part), std::string::npos) << read.error().text();
    }
    // A byte that is not valid UTF-8 counts as a failure to read the text (Io), not as bad JSON,
    // the same kind as a missing file.
    write_text(file, std::string("{\"name\":\"\xff\"}"));
    EXPECT_EQ(read_workspace_manifest(file).error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_workspace_manifest(tmp.path() / "none.json").error().kind(), ErrorKind::Io);
}

TEST(AppStateFile, ReadingRulesAndHelpers) {
    testing::TempHome home;
    auto fresh = load_app_state();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->recent_projects.empty());
    // Loading without a file gives an empty list and does not create the file as a side effect.
    EXPECT_FALSE(fs::exists(*app_state_path()));

    // Lacks both was_open_on_quit and the closing brace; the first text below closes it without
    // the flag, the second adds the flag.
    const std::string entry =
        R"({"project_id":"a","name":"A","working_directory":"/w/a","last_opened":"2024-05-01T10:00:00Z")";
    write_text(*app_state_path(), R"({"recent_projects":[)" + entry + R"(}],"last_app_version":"1.0.1"})");
    auto missing_flag = load_app_state();
    ASSERT_FALSE(missing_flag);
    EXPECT_EQ(missing_flag.error().kind(), ErrorKind::Json);
    EXPECT_NE(missing_flag.error().text().find("was_open_on_quit"), std::string::npos);

    write_text(*app_state_path(),
               R"({"recent_projects":[)" + entry + R"(,"was_open_on_quit":true}],"last_app_version":"0.9"})");
    auto state = load_app_state();
    ASSERT_TRUE(state);
    // An absent tolvan_file_path reads as no path, unlike the flag above, whose absence fails the
    // whole load.
    EXPECT_FALSE(state->recent_projects[0].tolvan_file_path);

    upsert_recent_project(*state, {.project_id = "b", .name = "B", .working_directory = "/w/b"});
    // Entry "a" is already in the list, so it is updated in place at index 0 and "b" stays at
    // index 1. The name is replaced, but the stored working directory /w/a wins over the
    // /elsewhere passed in.
    upsert_recent_project(*state, {.project_id = "a",
                                   .name = "A2",
                                   .tolvan_file_path = "/f/a.tolvan",
                                   .working_directory = "/elsewhere",
                                   .was_open_on_quit = true});
    ASSERT_EQ(state->recent_projects.size(), 2u);
    EXPECT_EQ(state->recent_projects[0].working_directory, "/w/a");
    EXPECT_EQ(state->recent_projects[0].name, "A2");
    // Besides setting the flag of "b", this must clear the one the upsert just set on "a".
    mark_only_open_project(*state, "b");
    EXPECT_FALSE(state->recent_projects[0].was_open_on_quit);
    EXPECT_TRUE(state->recent_projects[1].was_open_on_quit);
    ASSERT_TRUE(update_app_state([&](AppState& latest) { latest = *state; }));
    const std::string text = testing::read_text(*app_state_path());
    // Saving keeps the last_app_version that was read and does not put the running version in its
    // place. The missing path of "b" is written as an explicit null.
    EXPECT_NE(text.find("\"last_app_version\": \"0.9\""), std::string::npos);
    EXPECT_NE(text.find("\"tolvan_file_path\": null"), std::string::npos);
    EXPECT_NE(text.back(), '\n');
}

// What one copy of the program does to the list many times over: adds a
// project of its own, then binds it to another file (Save As), as an open and
// a save do. True when every change went in.
bool add_and_rebind(const std::string& prefix, int rounds) {
    for (int i = 0; i < rounds; ++i) {
        const std::string id = fmt::format("{}-{}", prefix, i);
        const bool added = update_app_state([&](AppState& state) {
                               upsert_recent_project(state, {.project_id = id,
                                                             .name = id,
                                                             .tolvan_file_path = "/books/" + id + "-first.tolvan",
                                                             .working_directory = "/w/" + id});
                           }).has_value();
        // A second, separate update, so the other writer can get in between the two. If the entry
        // was lost meanwhile, the change does nothing and still reports success; the caller finds
        // such a loss when it counts the entries.
        const bool bound = update_app_state([&](AppState& state) {
                               if (RecentProject* entry = find_recent_project(state, id)) {
                                   entry->tolvan_file_path = "/books/" + id + "-saved-as.tolvan";
                               }
                           }).has_value();
        if (!added || !bound) return false;
    }
    return true;
}

// Two copies of the program on one data folder (a second window, a
// command-line run), or two threads of one, change the list at once: each
// change applies to the list as the other left it, so no project and no file
// binding either made is lost.
TEST(AppStateFile, ChangesMadeAtOnceAllStay) {
    enum class Writer { Thread, Process };
    struct Case {
        const char* name;
        Writer first;
        Writer second;
    };
    const Case cases[] = {
        {"two-threads", Writer::Thread, Writer::Thread},
        {"two-processes", Writer::Process, Writer::Process},
        {"thread-and-process", Writer::Process, Writer::Thread},
    };
    constexpr int kRounds = 25;
    testing::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, so the case name is part of each id; entries left by an
        // earlier case cannot stand in for lost ones. Each case adds 2 x 25 = 50 projects.
        const std::string prefixes[] = {fmt::format("{}-a", c.name), fmt::format("{}-b", c.name)};
        // Children first: a process forked while a thread of this one holds
        // the in-process turn would inherit it taken.
        std::vector<pid_t> children;
        for (int w = 0; w < 2; ++w) {
            if ((w == 0 ? c.first : c.second) != Writer::Process) continue;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child must not return into the test runner. _exit ends it without running exit
            // handlers or flushing output buffers copied from the parent, and the exit status
            // carries the result: 0 when all changes went in.
            if (child == 0) ::_exit(add_and_rebind(prefixes[w], kRounds) ? 0 : 1);
            children.push_back(child);
        }
        std::vector<std::thread> threads;
        // Starts as true so that the slot of a writer that is a process passes the check below.
        bool threads_done[2] = {true, true};
        for (int w = 0; w < 2; ++w) {
            if ((w == 0 ? c.first : c.second) != Writer::Thread) continue;
            // w is captured by value because the loop goes on changing it. Each thread writes just
            // its own slot, and the slots are read after the join.
            threads.emplace_back([&, w] { threads_done[w] = add_and_rebind(prefixes[w], kRounds); });
        }
        for (auto& thread : threads) thread.join();
        for (const pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_TRUE(threads_done[0] && threads_done[1]);
        auto state = load_app_state();
        ASSERT_TRUE(state) << state.error().display();
        int lost = 0;
        for (const auto& prefix : prefixes) {
            for (int i = 0; i < kRounds; ++i) {
                const std::string id = fmt::format("{}-{}", prefix, i);
                const RecentProject* entry = find_recent_project(*state, id);
                // A path still ending in -first.tolvan counts as lost too: the project survived,
                // but its rebinding was overwritten by the other writer.
                if (entry == nullptr || entry->tolvan_file_path != "/books/" + id + "-saved-as.tolvan") ++lost;
            }
        }
        EXPECT_EQ(lost, 0);
    }
}

// A copy of the program stuck while it holds the lock (stopped, hung) holds
// up a change only for the bound given; the change then goes in unlocked.
TEST(AppStateFile, ALockHeldTooLongIsNotWaitedForEver) {
    testing::TempHome home;
    // This empty change makes the lock file exist; the open below has no O_CREAT and would fail
    // without it.
    ASSERT_TRUE(update_app_state([](AppState&) {}));
    fs::path lock_file = *app_state_path();
    lock_file.replace_extension(".lock");
    // A descriptor of its own conflicts with the change as another process's would.
    const int held = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // LOCK_NB turns an unexpected holder into a failed assertion instead of a test that hangs.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // The lock is held throughout this call and released by the close after it, so the change can
    // only succeed by giving up the wait after 50 ms.
    const auto changed = update_app_state(
        [](AppState& state) { upsert_recent_project(state, {.project_id = "stuck-lock", .name = "Stuck"}); },
        milliseconds(50));
    ::close(held);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_TRUE(find_recent_project(*load_app_state(), "stuck-lock"));
}

// The old stamp is read, never written: the file counts as unchanged only
// while its time is exactly the stamp's; anything else, or no stamp, counts as
// changed. A missing file is never a change.
TEST(SyncRecordStamp, TheOldStampCountsOnlyAnExactTime) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "w";
    const fs::path file = tmp.path() / "p.tolvan";
    testing::write_text(dir / "workspace.json", "{}");
    ASSERT_TRUE(write_archive(dir, file));
    // The file's time is set to exactly the millisecond count used as text in the first stamp
    // below.
    const auto at = sys_time<milliseconds>(1'700'000'000'000ms);
    fs::last_write_time(file, file_clock::from_sys(at));
    EXPECT_TRUE(file_changed_since_sync(dir, file));  // no record, no stamp
    // The second member is whether the file counts as changed. One millisecond either way is a
    // change, and the stamp must be bare digits: surrounding white space or a plus sign is not
    // skipped. The long row of nines does not fit a 64-bit integer.
    const std::vector<std::pair<std::string, bool>> stamps = {
        {"1700000000000", false},
        {"1699999999999", true},
        {"1700000000001", true},
        {" 1700000000000\n", true},
        {"+1700000000000", true},
        {"-5", true},
        {"abc", true},
        {"", true},
        {"999999999999999999999999999999999999999999", true},
    };
    for (const auto& [stamp, changed] : stamps) {
        testing::write_text(dir / ".tolvan_sync_ts", stamp);
        EXPECT_EQ(file_changed_since_sync(dir, file), changed) << "'" << stamp << "'";
    }
    EXPECT_FALSE(file_changed_since_sync(dir, tmp.path() / "missing.tolvan"));
    // A record, once written, decides alone, by the file's content: a new
    // time is no change, new content is.
    testing::write_text(dir / ".tolvan_sync_ts", "1700000000000");
    // Recording a sync also removes the old stamp, so the two cannot disagree later.
    ASSERT_TRUE(record_sync(dir, file));
    EXPECT_FALSE(fs::exists(dir / ".tolvan_sync_ts"));
    EXPECT_FALSE(file_changed_since_sync(dir, file));
    fs::last_write_time(file, file_clock::from_sys(at + 1ms));
    EXPECT_FALSE(file_changed_since_sync(dir, file));
    // Adding a file to the folder and packing again changes the bytes of the project file, which
    // the record notices.
    testing::write_text(dir / "notes.md", "new");
    ASSERT_TRUE(write_archive(dir, file));
    EXPECT_TRUE(file_changed_since_sync(dir, file));
}

}  // namespace
}  // namespace tolvan::store
