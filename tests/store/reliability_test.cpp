// A writer's worst day: damaged databases, leftovers of killed writes,
// hostile project files and one project asked for by two windows.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "app/command_registry.hpp"
#include "lifecycle_fixture.hpp"
#include "store/database.hpp"
#include "store/file_batch.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/uuid.hpp"
#include "util/zip.hpp"

namespace tolvan::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool any_name_starts_with(const fs::path& folder, std::string_view prefix) {
    for (const auto& name : names_in(folder)) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

void overwrite_at(const fs::path& file, std::uint64_t offset, const std::string& bytes) {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The write-ahead log of another database, as a crashed process leaves it.
std::string foreign_log(const fs::path& scratch) {
    const fs::path other = scratch / "other.sqlite";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE books(id TEXT, name TEXT); "
                 "INSERT INTO books VALUES ('x', 'Someone else''s book');",
                 nullptr, nullptr, nullptr);
    const std::string log = read_text(fs::path(other.string() + "-wal"));
    sqlite3_close(db);
    return log;
}

// Dates a project file rewritten here as one changed elsewhere since the
// working folder's last sync, so an open takes its content.
void changed_elsewhere(const fs::path& file, const fs::path&) {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
}

class Reliability : public LifecycleTest {
protected:
    // A closed project `name` whose project file carries a backup of its
    // database; its id.
    std::string file_carrying_a_backup(const std::string& name, const fs::path& file) {
        const std::string id = ok("create_project", {{"name", name}})["project_id"];
        ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
        ok("close_project", {{"projectId", id}});
        ok("open_project", {{"filePath", file.string()}});  // leaves a backup in the working directory
        // A change, so the close writes a new file, which then carries the backup.
        ok("add_character", {{"projectId", id}, {"name", name + " pilot"}, {"role", "minor"}});
        ok("close_project", {{"projectId", id}});
        return id;
    }
};

// Every kind of damage ends with the project as it was at its newest backup,
// scene texts written later found again in their files, and the window that
// opened it told once what happened.
TEST_F(Reliability, EveryKindOfDamageRecoversTheNewestBackupAndTellsTheWindow) {
    struct Case {
        std::string kind;
        std::function<void(const fs::path& dir)> damage;
        std::string cause;
        bool restored;
        std::string kept_prefix;
    };
    std::mt19937 random(7);
    const std::vector<Case> cases = {
        {"0-byte", [](const fs::path& dir) { fs::resize_file(dir / "database.sqlite", 0); }, "corrupt", true,
         "database-corrupt-"},
        {"half",
         [](const fs::path& dir) {
             fs::resize_file(dir / "database.sqlite", fs::file_size(dir / "database.sqlite") / 2);
         },
         "corrupt", true, "database-corrupt-"},
        {"random page",
         [&](const fs::path& dir) {
             std::string noise(4096, '\0');
             for (char& c : noise) c = static_cast<char>(random());
             overwrite_at(dir / "database.sqlite", 4096 * 2, noise);
         },
         "corrupt", true, "database-corrupt-"},
        {"foreign log",
         [&](const fs::path& dir) { write_text(dir / "database.sqlite-wal", foreign_log(files.path())); },
         "foreign_log", false, "database-foreign-log-"},
        {"deleted", [](const fs::path& dir) { fs::remove(dir / "database.sqlite"); }, "missing", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string id = ok("create_project", {{"name", "Storm"}})["project_id"];
        const fs::path dir = working_dir(id);
        ok("mark_project_open", {{"projectId", id}});  // a session backup of the sound database
        const std::string late_scene = "manuscripts/6f1c1a52-39d5-4e0b-9d7e-2f1d3f5a9b10.md";
        write_text(dir / late_scene, "<p>Written after the backup.</p>");
        ASSERT_FALSE(fs::exists(dir / "database.sqlite-wal"));
        c.damage(dir);
        const auto told_before = events("main", "database-recovered").size();

        ok("mark_project_open", {{"projectId", id}});

        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
        const auto told = events("main", "database-recovered");
        ASSERT_EQ(told.size(), told_before + 1);
        const json& notice = told.back();
        EXPECT_EQ(notice["cause"], c.cause);
        EXPECT_EQ(notice["backup_time"].is_string(), c.restored) << notice.dump();
        EXPECT_EQ(notice["scenes_from_files"], c.restored);
        if (c.restored) {
            EXPECT_EQ(rows(dir / "database.sqlite", "SELECT count(*) FROM scenes WHERE manuscript_path = '" +
                                                        late_scene + "' AND deleted_at IS NULL"),
                      std::vector<std::string>{"1"});
        }
        if (!c.kept_prefix.empty()) {
            EXPECT_TRUE(any_name_starts_with(dir, c.kept_prefix));
            ASSERT_TRUE(notice["kept_at"].is_string());
            EXPECT_TRUE(fs::exists(notice["kept_at"].get<std::string>()));
        }

        // Told once: the next opening finds nothing to recover.
        ok("mark_project_open", {{"projectId", id}});
        EXPECT_EQ(events("main", "database-recovered").size(), told_before + 1);
        EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
    }
}

TEST_F(Reliability, RecoveryThroughOpeningAProjectFileIsToldToTheOpeningWindow) {
    const fs::path file = files.path() / "Harbour.tolvan";
    const std::string id = file_carrying_a_backup("Harbour", file);
    // The project file lost its database on the way to another machine; the
    // backup packed with it saves it.
    zip_t* archive = zip_open(file.c_str(), 0, nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_delete(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, "database.sqlite", 0))), 0);
    ASSERT_EQ(zip_close(archive), 0);
    switch_home();

    set_windows({"main", "second"});
    ok("open_project", {{"filePath", file.string()}}, "second");
    EXPECT_EQ(rows(working_dir(id) / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
    EXPECT_EQ(events("second", "database-recovered").size(), 1u);
    EXPECT_TRUE(events("main", "database-recovered").empty());
}

// A project file whose database was damaged before it was packed (its
// checksum agrees): the open with no working folder, which checks the
// database while the rest of the file is still being written, still finds
// the damage, keeps the damaged file and restores the backup the file carries.
TEST_F(Reliability, ADamagedDatabaseInAProjectFileIsFoundWhenItIsUnpacked) {
    const fs::path file = files.path() / "Shoal.tolvan";
    const std::string id = file_carrying_a_backup("Shoal", file);

    std::string database;
    {
        auto reader = zip::ZipReader::open(file);
        ASSERT_TRUE(reader);
        for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
            if (reader->entry(i)->name == "database.sqlite") database = *reader->read_all(i);
        }
    }
    ASSERT_GT(database.size(), 4096u * 3);
    std::mt19937 random(11);
    for (std::size_t at = 4096 * 2; at < 4096 * 3; ++at) database[at] = static_cast<char>(random());
    zip_t* archive = zip_open(file.c_str(), 0, nullptr);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, database.data(), database.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(
        zip_file_replace(archive, static_cast<zip_uint64_t>(zip_name_locate(archive, "database.sqlite", 0)), source, 0),
        0);
    ASSERT_EQ(zip_close(archive), 0);
    switch_home();

    ok("open_project", {{"filePath", file.string()}});
    const fs::path dir = working_dir(id);
    EXPECT_EQ(rows(dir / "database.sqlite", "SELECT name FROM books"), std::vector<std::string>{"Book 1"});
    EXPECT_EQ(rows(dir / "database.sqlite", "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    const auto told = events("main", "database-recovered");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.back()["cause"], "corrupt");
    EXPECT_TRUE(any_name_starts_with(dir, "database-corrupt-"));
}

TEST_F(Reliability, TemporaryFilesOfKilledWritesAreNeverPackedAndGoAtTheNextSave) {
    const std::string id = ok("create_project", {{"name", "Litter"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path folder = files.path() / "synced";
    fs::create_directories(folder);
    const fs::path file = folder / "Litter.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});

    // What kills during a save and during scene writes leave behind.
    const std::vector<fs::path> leftovers = {
        folder / ".Litter.tolvan.0123456789ab.tmp",
        folder / ".Litter.tolvan.0123456789ab.tmp.Xy12Zq",
        dir / "manuscripts" / ".6f1c1a52-39d5-4e0b-9d7e-2f1d3f5a9b10.md.a1b2c3d4e5f6.tmp",
        dir / ".workspace.json.00ff00ff00ff.tmp",
        dir / "backups" / ".session-2026-01-01T00-00-00.sqlite.abcdefabcdef.tmp-journal",
    };
    for (const auto& path : leftovers) write_text(path, "half written");
    write_text(folder / ".Other.tolvan.0123456789ab.tmp", "another project's save in progress");
    write_text(dir / "manuscripts" / "notes.tmp", "a file of the writer's own");

    ok("save_project", {{"projectId", id}});

    for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(folder / ".Other.tolvan.0123456789ab.tmp"));
    EXPECT_TRUE(fs::exists(dir / "manuscripts" / "notes.tmp"));
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{".Other.tolvan.0123456789ab.tmp", "Litter.tolvan"}));
    auto reader = zip::ZipReader::open(file);
    ASSERT_TRUE(reader);
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        const std::string name = reader->entry(i)->name;
        EXPECT_FALSE(is_temporary_name(fs::path(name).filename().string())) << name;
    }

    // A project file packed before this fix carries them in; opening removes them.
    const std::string stowaway = "manuscripts/.6f1c1a52-39d5-4e0b-9d7e-2f1d3f5a9b10.md.a1b2c3d4e5f6.tmp";
    ok("close_project", {{"projectId", id}});
    zip_t* archive = zip_open(file.c_str(), 0, nullptr);
    zip_source_t* source = zip_source_buffer(archive, "half", 4, 0);
    ASSERT_GE(zip_file_add(archive, stowaway.c_str(), source, 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    changed_elsewhere(file, dir);
    ok("open_project", {{"filePath", file.string()}});
    EXPECT_FALSE(fs::exists(dir / stowaway));
}

TEST(TemporaryNames, OnePatternForEveryTemporaryFile) {
    const fs::path made = temporary_sibling("/x/Book.tolvan");
    EXPECT_TRUE(is_temporary_name(made.filename().string())) << made;
    const std::pair<std::string, bool> cases[] = {
        {".Book.tolvan.0123456789ab.tmp", true},
        {".Book.tolvan.0123456789ab.tmp.AbC123", true},
        {".a.md.0123456789ab.tmp-journal", true},
        {"Book.tolvan.0123456789ab.tmp", false},
        {".Book.tolvan.0123456789AB.tmp", false},
        {".Book.tolvan.tmp", false},
        {"notes.tmp", false},
        {".0123456789ab.tmp", false},
    };
    for (const auto& [name, temporary] : cases) EXPECT_EQ(is_temporary_name(name), temporary) << name;
}

// A Zstandard entry of `size` zero bytes, compressed while it is made; its
// headers declare `declared` bytes.
RawZipEntry zero_entry(const std::string& name, std::uint64_t size, std::uint64_t declared) {
    RawZipEntry entry{.name = name, .method = 93};
    std::string compressed;
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
    const std::string zeros(1 << 20, '\0');
    std::string out(ZSTD_CStreamOutSize(), '\0');
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - done));
        done += take;
        ZSTD_inBuffer in{zeros.data(), take, 0};
        const ZSTD_EndDirective mode = done == size ? ZSTD_e_end : ZSTD_e_continue;
        for (bool finished = false; !finished;) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            const std::size_t left = ZSTD_compressStream2(ctx, &o, &in, mode);
            compressed.append(out.data(), o.pos);
            finished = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
        }
    }
    ZSTD_freeCCtx(ctx);
    // The checksum of many zeros, by doubling.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), 1);
    std::uint64_t length = 1;
    while (length < size) {
        crc = crc32_combine(crc, crc, static_cast<z_off_t>(length));
        length *= 2;
    }
    entry.compressed = std::move(compressed);
    entry.declared_size = declared;
    entry.declared_crc = static_cast<std::uint32_t>(crc);
    return entry;
}

std::string noise(std::size_t size) {
    std::mt19937 random(11);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

const std::string kManifest =
    R"({"project_id":"3b241101-e2bb-4255-8caf-4136c566a962","name":"Bomb","schema_version":7,)"
    R"("app_version":"1.0.1","created":"2026-01-01T00:00:00Z","last_modified":"2026-01-01T00:00:00Z"})";

TEST_F(Reliability, ProjectFilesThatUnpackTooLargeAreRefusedAndLeaveNothingBehind) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        std::string name;
        std::vector<RawZipEntry> entries;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"a 1 GiB scene",
         {{.name = "workspace.json", .content = kManifest}, zero_entry("manuscripts/big.md", kGiB, kGiB)},
         "1,000 times"},
        // The header lies; the bytes that come out are counted.
        {"a scene that says it is small",
         {{.name = "workspace.json", .content = kManifest}, zero_entry("manuscripts/big.md", kGiB, 10)},
         "1,000 times"},
        {"a 2 MiB manifest", {zero_entry("workspace.json", 2u << 20, 2u << 20)}, "workspace.json"},
        // Incompressible bytes first, so the file is large enough for its size not to be the limit.
        {"a manifest that says it is small",
         {{.name = "assets/noise.bin", .content = noise(3u << 20)}, zero_entry("workspace.json", 2u << 20, 10)},
         "workspace.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = files.path() / "bomb.tolvan";
        write_text(file, build_raw_zip(c.entries));
        const json refused = error("open_project", {{"filePath", file.string()}});
        EXPECT_EQ(refused["type"], "invalid");
        EXPECT_NE(refused["message"].get<std::string>().find(c.says), std::string::npos) << refused.dump();
        EXPECT_TRUE(unpack_folders().empty());
        EXPECT_FALSE(fs::exists(projects_dir() / "3b241101-e2bb-4255-8caf-4136c566a962"));
    }
}

TEST_F(Reliability, ANameTooLongForTheFileSystemSkipsOnlyThatEntry) {
    const std::string id = ok("create_project", {{"name", "Long"}})["project_id"];
    const fs::path file = files.path() / "Long.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    zip_t* archive = zip_open(file.c_str(), 0, nullptr);
    const std::string long_name = "assets/" + std::string(300, 'n') + ".png";
    ASSERT_GE(zip_file_add(archive, long_name.c_str(), zip_source_buffer(archive, "png", 3, 0), 0), 0);
    ASSERT_GE(zip_file_add(archive, "assets/after.png", zip_source_buffer(archive, "png", 3, 0), 0), 0);
    ASSERT_EQ(zip_close(archive), 0);
    changed_elsewhere(file, working_dir(id));

    ok("open_project", {{"filePath", file.string()}});
    EXPECT_EQ(read_text(working_dir(id) / "assets" / "after.png"), "png");
}

TEST_F(Reliability, AProjectOpenInAnotherWindowIsNotReplacedUnderIt) {
    const std::string id = ok("create_project", {{"name", "Shared"}})["project_id"];
    const fs::path file = files.path() / "Shared.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    const fs::path unsaved = working_dir(id) / "manuscripts" / "unsaved.md";
    write_text(unsaved, "<p>Not yet in the project file.</p>");
    set_windows({"main", "second"});

    const Answer refused = call_from("second", "open_project", {{"filePath", file.string()}});
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, (json{{"type", "invalid"},
                                   {"message", "Invalid project: This project is already open in another window."}}));
    EXPECT_TRUE(fs::exists(unsaved));
    EXPECT_TRUE(unpack_folders().empty());

    // The window that holds it may open it again; once it closed it, or is gone, another may.
    ok("open_project", {{"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    ok("open_project", {{"filePath", file.string()}}, "second");
    set_windows({"main"});
    ok("open_project", {{"filePath", file.string()}});
}

// Every regular file below a folder by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).generic_string()] = read_text(e.path());
    }
    return out;
}

// An open killed at any instant leaves the writer's earlier working directory
// or the project file's content whole, never a mix of both and never nothing;
// once the file's content is in place, the earlier folder's work the file
// lacks is kept aside, and only that.
TEST_F(Reliability, AnOpenKilledAtAnyInstantLeavesOneWholeWorkingDirectory) {
    const std::string id = ok("create_project", {{"name", "Killed"}})["project_id"];
    const fs::path dir = working_dir(id);
    const fs::path scenes = dir / "manuscripts";
    for (int i = 0; i < 200; ++i)
        write_text(scenes / ("s" + std::to_string(i) + ".md"), std::string(2000, 'a' + i % 26));
    const fs::path file = files.path() / "Killed.tolvan";
    ok("save_project_as", {{"projectId", id}, {"filePath", file.string()}});
    ok("close_project", {{"projectId", id}});
    const auto saved = files_below(scenes);
    const fs::path aside = projects_dir() / ("_replaced-" + id);
    // The project file counts as changed elsewhere (the folder carries only
    // an old stamp that names another file), and the folder holds work the
    // file lacks: the open puts the file's content in place and keeps that
    // work aside.
    auto make_earlier = [&] {
        // Each run judges one kept folder: those of earlier runs go.
        fs::remove_all(aside);
        fs::remove(dir / ".tolvan_sync");
        write_text(dir / ".tolvan_sync_ts", "0");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        write_text(scenes / "s5.md", std::string(2000, '!'));
        write_text(scenes / "stray.md", "never saved");
    };
    make_earlier();
    const auto earlier = files_below(scenes);
    const std::map<std::string, std::string> kept = {{"s5.md", earlier.at("s5.md")},
                                                     {"stray.md", earlier.at("stray.md")}};

    ManagedStates states;
    register_all_states(states);
    const auto& manuscript = states.get<store::ManuscriptAccess>();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(store::open_project(manuscript, file.string()));
    const auto open_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

    std::mt19937 rng(40);
    int whole_earlier = 0;
    int whole_saved = 0;
    for (int run = 0; run < 40; ++run) {
        make_earlier();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)store::open_project(manuscript, file.string());
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (open_us.count() * 3 / 2 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(fs::is_directory(scenes)) << "run " << run;
        const auto now = files_below(scenes);
        ASSERT_TRUE(now == earlier || now == saved) << "run " << run;
        if (now == saved) ASSERT_EQ(files_below(aside / "manuscripts"), kept) << "run " << run;
        (now == saved ? whole_saved : whole_earlier) += 1;
    }
    std::cout << "killed opens: " << whole_earlier << " left the earlier folder, " << whole_saved
              << " the file's content\n";

    make_earlier();
    ASSERT_TRUE(store::open_project(manuscript, file.string()));
    EXPECT_EQ(files_below(scenes), saved);
    EXPECT_EQ(files_below(aside / "manuscripts"), kept);
    // What the killed opens had unpacked goes at the next start-up.
    ok("cleanup_orphan_working_dirs");
    EXPECT_TRUE(unpack_folders().empty());
    EXPECT_EQ(files_below(scenes), saved);
}

// What an opening does with the staged files a stopped batch left: rolled
// forward only when the database holds the batch's marker, set aside when it
// does not, and never written outside the working folder whatever a journal
// names.
class StagedFiles : public LifecycleTest {};

TEST_F(StagedFiles, OpeningSettlesEachLeftoverByItsMarker) {
    struct Case {
        std::string name;
        std::string target;  // as the journal names it
        std::string staged;  // file name in the batch folder
        bool journal;
        bool marker;
        // Where the staged text ends up, relative to the working folder; empty: nowhere.
        std::string lands_at;
    };
    const std::string scene = "manuscripts/4a3b2c1d-0000-4000-8000-000000000001.md";
    const std::vector<Case> cases = {
        {"committed", scene, "0.staged", true, true, scene},
        {"not committed", scene, "0.staged", true, false, "recovered/{id}/4a3b2c1d-0000-4000-8000-000000000001.md"},
        {"no journal", scene, "0.staged", false, true, ""},
        {"parent folder", "../escape.md", "0.staged", true, true, ""},
        {"absolute", "{outside}/abs.md", "0.staged", true, true, ""},
        {"version history", ".git/config", "0.staged", true, true, ""},
        {"through a link", "manuscripts/link/x.md", "0.staged", true, true, ""},
        {"staged outside", scene, "../../workspace.json", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string project = ok("create_project", {{"name", "Batch"}})["project_id"];
        const fs::path dir = working_dir(project);
        const fs::path outside = files.path() / c.name;
        fs::create_directories(outside);
        fs::create_directory_symlink(outside, dir / "manuscripts" / "link");
        const std::string id = new_uuid();
        const fs::path folder = dir / "staging" / id;
        fs::create_directories(folder);
        auto fill = [&](std::string text) {
            for (auto [from, to] : {std::pair{"{id}", id}, std::pair{"{outside}", outside.string()}}) {
                if (auto at = text.find(from); at != text.npos) text.replace(at, std::string(from).size(), to);
            }
            return text;
        };
        const std::string target = fill(c.target);
        write_text(folder / "0.staged", "<p>Staged.</p>");
        if (c.journal) {
            json journal = {{"batch", id}, {"files", json::array({{{"target", target}, {"staged", c.staged}}})}};
            write_text(folder / "journal.json", journal.dump());
        }
        if (c.marker) {
            auto conn = store::open_project_database(dir / "database.sqlite");
            ASSERT_TRUE(conn);
            ASSERT_TRUE(
                conn->execute("INSERT INTO schema_meta (key, value) VALUES (?1, 'committed')", "file_batch:" + id));
        }
        const std::string workspace = read_text(dir / "workspace.json");

        ok("mark_project_open", {{"projectId", project}});

        EXPECT_FALSE(fs::exists(dir / "staging"));
        if (!c.lands_at.empty()) EXPECT_EQ(read_text(dir / fill(c.lands_at)), "<p>Staged.</p>");
        if (c.lands_at != c.target) EXPECT_FALSE(fs::exists(dir / scene));
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.md"));
        EXPECT_EQ(read_text(dir / "workspace.json"), workspace);
        auto conn = store::open_project_database(dir / "database.sqlite");
        ASSERT_TRUE(conn);
        EXPECT_EQ(conn->query_value<std::int64_t>("SELECT count(*) FROM schema_meta WHERE key LIKE 'file_batch:%'"), 0);
        // The scene the staged file was meant for is never adopted from the recovered folder.
        EXPECT_EQ(
            conn->query_value<std::int64_t>("SELECT count(*) FROM scenes WHERE manuscript_path LIKE 'recovered%'"), 0);
    }
}

}  // namespace
}  // namespace tolvan::testing
