/*
 * Checks that project folders are packed into ZIP archives and unpacked again without loss, and
 * that the shortcuts taken on repeated work do not change the result. Most tests build a folder,
 * call write_archive or unpack_archive, and read the outcome back through zip::ZipReader,
 * zip::read_directory, or the unzip and python3 tools, which must be installed. Lower-level tests
 * drive deflate_block, write_deflated_image and ArchiveStream directly. A second save into the
 * same file depends on the first, both through the file on disk and through what the process
 * remembers, so the order of saves within a test matters.
 */
#include "store/archive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <map>
#include <thread>

#include "lifecycle_helpers.hpp"
#include "store/parallel_deflate.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace {
namespace fs = std::filesystem;
using testing::build_raw_zip;
using testing::quoted;
using testing::RawZipEntry;
using testing::read_text;
using testing::run_command;
using testing::TempDir;
using testing::write_text;

// name -> content ("/" names are folders) of an archive, read with the reader
// under test.
std::map<std::string, std::string> archive_contents(const fs::path& file) {
    // The map sorts by name and a repeated name keeps its last content, so order and duplicates
    // have to be checked through entry_names instead.
    std::map<std::string, std::string> out;
    auto reader = zip::ZipReader::open(file);
    EXPECT_TRUE(reader) << reader.error().display();
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        auto entry = reader->entry(i);
        out[entry->name] = reader->read_all(i).value();
    }
    return out;
}

// Names come in the order the reader numbers the entries, which the tests on layout rely on.
std::vector<std::string> entry_names(const fs::path& file) {
    std::vector<std::string> out;
    auto reader = zip::ZipReader::open(file);
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) out.push_back(reader->entry(i)->name);
    return out;
}

void make_working_dir(const fs::path& dir) {
    write_text(dir / "workspace.json", "{}");
    write_text(dir / "manuscripts" / "a.md", "<p>Once upon a time</p>");
    write_text(dir / "manuscripts" / "debug", "left out: named debug");
    write_text(dir / "assets" / "plugins" / "x.js", "left out");
    // The explicit length of 6 keeps the zero byte and the 01 after it; a plain literal would stop
    // at the zero.
    write_text(dir / "assets" / "cover.png", std::string("\x89PNG\0\x01", 6));
    // The 05-02 backup is newest both by its name and by the time it is written, so this folder
    // does not show which of the two decides.
    write_text(dir / "backups" / "session-2024-05-01T09-30-00.sqlite", "older backup");
    write_text(dir / "backups" / "session-2024-05-02T09-30-00.sqlite", "newest backup");
    write_text(dir / "backups" / "notes.txt", "not a backup");
    write_text(dir / "debug" / "dump.json", "left out");
    write_text(dir / "canon" / "c.txt", "left out");
    write_text(dir / ".tolvan_sync_ts", "123");
    write_text(dir / ".git" / "HEAD", "ref: refs/heads/master\n");
    // An empty folder, there to show that it gets an entry of its own.
    fs::create_directories(dir / "vectors");
}

TEST(ArchivePack, LayoutLeavesOutBackupsDebugAndStampAndEndsWithNewestBackup) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));

    const auto names = entry_names(file);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "backups/latest.sqlite");
    const auto contents = archive_contents(file);
    EXPECT_EQ(contents.at("backups/latest.sqlite"), "newest backup");
    EXPECT_EQ(contents.at("manuscripts/a.md"), "<p>Once upon a time</p>");
    EXPECT_EQ(contents.at("assets/cover.png"), std::string("\x89PNG\0\x01", 6));
    EXPECT_TRUE(contents.contains("vectors/"));
    EXPECT_TRUE(contents.contains(".git/HEAD"));
    // The rule for "debug" covers a plain file inside manuscripts as well as the top folder, and a
    // folder left out leaves no entry of its own either.
    for (const char* absent : {"manuscripts/debug", "assets/plugins/", "assets/plugins/x.js", "debug/", "canon/",
                               ".tolvan_sync_ts", "backups/", "backups/notes.txt"}) {
        EXPECT_FALSE(contents.contains(absent)) << absent;
    }
    // Folders come before their content.
    const auto position = [&](const std::string& n) {
        // A missing name gives names.size(), so a folder without an entry fails the comparisons
        // below instead of passing them.
        return std::find(names.begin(), names.end(), n) - names.begin();
    };
    EXPECT_LT(position("manuscripts/"), position("manuscripts/a.md"));
    EXPECT_LT(position("assets/"), position("assets/cover.png"));

    // Packing twice gives the same names and contents.
    const fs::path again = tmp.path() / "Again.tolvan";
    ASSERT_TRUE(write_archive(dir, again));
    EXPECT_EQ(entry_names(again), names);
    EXPECT_EQ(archive_contents(again), contents);
}

TEST(ArchivePack, ThirdPartyToolsAcceptTheFileAndSeeModesMethodsAndTimes) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));

    auto tested = run_command("unzip -t " + quoted(file));
    EXPECT_EQ(tested.status, 0) << tested.output;

    // The upper 16 bits of external_attr hold the Unix mode: 40755 is a folder, 100644 a regular
    // file. The padding of date_time fills the nine fields mktime needs. ZIP times move in steps
    // of two seconds and the save takes time itself, hence the margin of 120 seconds.
    const std::string script = R"(
import sys, zipfile, time
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
assert z.comment == b''
now = time.gmtime()
for i in z.infolist():
    mode = i.external_attr >> 16
    if i.filename.endswith('/'):
        assert mode == 0o40755 and i.compress_type == zipfile.ZIP_STORED, i.filename
    else:
        assert mode == 0o100644 and i.compress_type == zipfile.ZIP_DEFLATED, i.filename
    assert abs(time.mktime(i.date_time + (0, 0, -1)) - time.mktime(now)) < 120, (i.filename, i.date_time)
    assert i.flag_bits & 1 == 0
print('ok')
)";
    write_text(tmp.path() / "check.py", script);
    // Entry times are expected in UTC; running Python with TZ=UTC also keeps daylight saving out
    // of the mktime comparison.
    auto checked = run_command("TZ=UTC python3 " + quoted(tmp.path() / "check.py") + " " + quoted(file));
    EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(ArchivePack, WithoutBackupsThereIsNoLatestEntry) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    write_text(dir / "workspace.json", "{}");
    ASSERT_TRUE(write_archive(dir, tmp.path() / "p.tolvan"));
    // Comparing the whole list also shows that the packed folder itself gets no entry.
    EXPECT_EQ(entry_names(tmp.path() / "p.tolvan"), std::vector<std::string>{"workspace.json"});
}

TEST(ArchivePack, FailedPackLeavesThePreviousFileWholeAndNoTemporaryFile) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    const fs::path folder = tmp.path() / "synced";
    // The project file has a folder to itself, so that a temporary file left beside it shows up in
    // the listing at the end.
    fs::create_directories(folder);
    const fs::path file = folder / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));
    const std::string before = read_text(file);

    // A file that is no regular file (a pipe) fails the pack midway.
    write_text(dir / "manuscripts" / "b.md", "new text that never reaches the file");
    // b.md is new and readable, so the folder really differs from the saved file; the pipe is what
    // makes the save fail before it can replace that file.
    ASSERT_EQ(::mkfifo((dir / "manuscripts" / "c.md").c_str(), 0644), 0);
    auto packed = write_archive(dir, file);
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().kind(), ErrorKind::Io);

    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(run_command("unzip -tq " + quoted(file)).status, 0);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
    // The listing covers the whole folder, so a leftover is found whatever its name.
    EXPECT_EQ(left, std::vector<fs::path>{"Book.tolvan"});
}

TEST(ArchivePack, UnwritableTargetIsIo) {
    TempDir tmp;
    write_text(tmp.path() / "work" / "workspace.json", "{}");
    // The parent folder is missing and is not created for the caller.
    auto packed = write_archive(tmp.path() / "work", tmp.path() / "no-such-folder" / "p.tolvan");
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().kind(), ErrorKind::Io);
}

// A failed ASSERT returns from this helper, not from the test that called it; the test goes on
// with the failure recorded.
void exec(sqlite3* db, const char* sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK); }

TEST(ArchivePack, DatabaseWithUncheckpointedLogIsPackedWhole) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    write_text(dir / "workspace.json", "{}");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "database.sqlite").c_str(), &db), SQLITE_OK);
    // Automatic checkpoints are switched off so that the inserted rows stay in the log and are not
    // moved into database.sqlite before the save.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    exec(db, "CREATE TABLE scenes(id TEXT); INSERT INTO scenes VALUES ('one'), ('two');");
    // The connection stays open: the rows live only in the log.
    ASSERT_TRUE(fs::exists(dir / "database.sqlite-wal"));
    const fs::path file = tmp.path() / "p.tolvan";
    ASSERT_TRUE(write_archive(dir, file));
    // Closed only after the save: when the last connection closes, SQLite moves the log into the
    // database and deletes it, and the case under test would be gone.
    sqlite3_close(db);

    const auto names = entry_names(file);
    // The log is not packed as a file, so its rows must already be part of the packed database;
    // the count of 2 from the unpacked copy confirms it.
    EXPECT_EQ(std::count(names.begin(), names.end(), "database.sqlite-wal"), 0);
    const fs::path out = tmp.path() / "out";
    ASSERT_TRUE(unpack_archive(file, out));
    ASSERT_EQ(sqlite3_open((out / "database.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM scenes", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

// name -> the entry's data as it lies in the file, still compressed.
std::map<std::string, std::string> compressed_data(const fs::path& file) {
    std::map<std::string, std::string> out;
    auto entries = zip::read_directory(file);
    EXPECT_TRUE(entries) << entries.error().display();
    // Offsets in the directory count from the start of the file, so the raw bytes can be cut
    // straight out of it. Comparing them tells a copied entry from one that was deflated to
    // something else.
    const std::string bytes = read_text(file);
    for (const auto& e : *entries) {
        EXPECT_TRUE(e.usable) << e.name;
        out[e.name] = bytes.substr(e.data_offset, e.compressed_size);
    }
    return out;
}

// Text that deflates poorly, so a file of it spans several Deflate blocks.
std::string varied_text(std::size_t bytes, unsigned seed) {
    // The text depends on the seed and length alone, so a test can build it again for comparison
    // instead of keeping a copy. The same seed with a smaller length gives a prefix of the longer
    // text.
    std::string out;
    std::uint64_t x = seed * 2654435761u + 1;
    while (out.size() < bytes) {
        // The multiplication wraps at 64 bits, which is well defined for unsigned numbers. The
        // word takes the top 24 bits, and other bits decide about one time in seven to end the
        // sentence.
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out += "word" + std::to_string(x >> 40) + ((x >> 20) % 7 == 0 ? ".\n" : " ");
    }
    out.resize(bytes);
    return out;
}

TEST(ArchivePack, AnotherSaveCopiesUnchangedEntriesAsTheyLieAndDeflatesOnlyWhatChanged) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    write_text(dir / "manuscripts" / "b.md", "<p>Unchanged scene</p>");
    // Larger than one Deflate block: deflated in pieces on several threads.
    write_text(dir / "vectors" / "index.bin", varied_text(3'500'000, 1));
    write_text(dir / "assets" / "big.bin", varied_text(2'100'000, 2));
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));
    const auto before = compressed_data(file);

    write_text(dir / "manuscripts" / "a.md", "<p>Once upon a time, again</p>");
    // Same length, different seed: the size alone cannot show that this file changed.
    write_text(dir / "assets" / "big.bin", varied_text(2'100'000, 3));
    write_text(dir / "manuscripts" / "new.md", "<p>New scene</p>");
    ASSERT_TRUE(write_archive(dir, file));
    const auto after = compressed_data(file);

    // Compares compressed bytes, not contents. The names come from the first save, so new.md is
    // checked separately below, and the entry for the newest backup has to stay identical too.
    for (const auto& [name, bytes] : before) {
        if (name == "manuscripts/a.md" || name == "assets/big.bin") {
            EXPECT_NE(after.at(name), bytes) << name;
        } else {
            EXPECT_EQ(after.at(name), bytes) << name;
        }
    }
    EXPECT_TRUE(after.contains("manuscripts/new.md"));
    const auto contents = archive_contents(file);
    EXPECT_EQ(contents.at("manuscripts/a.md"), "<p>Once upon a time, again</p>");
    EXPECT_EQ(contents.at("manuscripts/b.md"), "<p>Unchanged scene</p>");
    EXPECT_EQ(contents.at("vectors/index.bin"), varied_text(3'500'000, 1));
    EXPECT_EQ(contents.at("assets/big.bin"), varied_text(2'100'000, 3));
    EXPECT_EQ(contents.at("backups/latest.sqlite"), "newest backup");
    // The copied and the newly deflated entries must also form one valid archive for readers other
    // than this one.
    auto tested = run_command("unzip -tq " + quoted(file));
    EXPECT_EQ(tested.status, 0) << tested.output;
    auto python = run_command(
        "python3 -c \"import sys, zipfile; assert zipfile.ZipFile(sys.argv[1]).testzip() is None\" " + quoted(file));
    EXPECT_EQ(python.status, 0) << python.output;
}

// A save trusts a file's size, times and inode only for files it read at the
// last save into the same, untouched project file.
TEST(ArchivePack, FilesTheLastSaveSawAreTrustedOnlyWhileNothingAboutThemChanged) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    write_text(dir / "manuscripts" / "b.md", "<p>Second scene</p>");
    const fs::path file = tmp.path() / "Book.tolvan";
    // Times settle before the save reads the files, so it remembers them.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_TRUE(write_archive(dir, file));
    // The first save reads the files and remembers them; this one is the first that can rely on
    // that memory.
    ASSERT_TRUE(write_archive(dir, file));

    // Same size, modification time put back: only the change time tells.
    const auto modified = fs::last_write_time(dir / "manuscripts" / "b.md");
    // "SCENE" is as long as "scene", so size and inode can stay as they were.
    write_text(dir / "manuscripts" / "b.md", "<p>Second SCENE</p>");
    // Putting the modification time back moves the change time forward, and ordinary file calls
    // cannot set that one.
    fs::last_write_time(dir / "manuscripts" / "b.md", modified);
    ASSERT_TRUE(write_archive(dir, file));
    EXPECT_EQ(archive_contents(file).at("manuscripts/b.md"), "<p>Second SCENE</p>");

    // A project file written by someone else is compared anew, file by file.
    const fs::path other = tmp.path() / "other";
    make_working_dir(other);
    write_text(other / "manuscripts" / "a.md", "<p>Once upon a TIME</p>");
    ASSERT_TRUE(write_archive(other, tmp.path() / "Other.tolvan"));
    // The file now holds an a.md of equal length from another folder. Relying on what was
    // remembered about the earlier project file would keep the wrong text.
    fs::copy_file(tmp.path() / "Other.tolvan", file, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(write_archive(dir, file));
    EXPECT_EQ(archive_contents(file).at("manuscripts/a.md"), "<p>Once upon a time</p>");
}

// Blocks deflated separately (each with the 32 KiB before it as dictionary)
// and laid end to end form one stream that plain zlib inflates, and the
// joined CRC-32s are the whole input's.
TEST(ArchiveDeflate, BlocksLaidEndToEndInflateToTheInput) {
    struct Case {
        const char* what;
        std::string input;
        std::size_t block;
    };
    // With blocks of 131072 bytes, an input of exactly that size is one block marked last, one
    // more byte adds a second block of a single byte, and 700'000 bytes make six. The 10'000-byte
    // blocks need dictionaries that reach over several earlier blocks.
    const std::vector<Case> cases = {
        {"one byte", "x", 128 << 10},
        {"exactly one block", varied_text(128 << 10, 7), 128 << 10},
        {"one byte past a block", varied_text((128 << 10) + 1, 8), 128 << 10},
        {"many blocks of text", varied_text(700'000, 9), 128 << 10},
        {"blocks smaller than the dictionary", varied_text(100'000, 10), 10'000},
        {"zeros", std::string(600'000, '\0'), 128 << 10},
    };
    for (const Case& c : cases) {
        std::string stream;
        std::uint32_t crc = 0;
        for (std::size_t at = 0; at < c.input.size(); at += c.block) {
            const std::string_view block = std::string_view(c.input).substr(at, c.block);
            // The first block has no dictionary. For 10'000-byte blocks, the one at 20'000 gets
            // the 20'000 bytes before it, and the one at 40'000 starts its dictionary at 7'232,
            // which is 32'768 bytes back.
            const std::size_t from = at > (32u << 10) ? at - (32u << 10) : 0;
            const std::string_view dictionary = std::string_view(c.input).substr(from, at - from);
            // Just the final block may end the stream; otherwise inflate would stop early and
            // leave input over.
            stream += zip::deflate_block(block, dictionary, at + c.block >= c.input.size());
            // Joining starts from 0, the CRC of no bytes, and needs the length of the part being
            // appended, not the running total.
            crc = zip::crc32_join(crc, zip::crc32_of(block), block.size());
        }
        EXPECT_EQ(crc, zip::crc32_of(c.input)) << c.what;

        z_stream z{};
        // Negative window bits make zlib expect raw Deflate data without its own header and
        // trailer, which is how ZIP stores it.
        ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
        // The 16 spare bytes let a stream that inflates to too much show up in total_out as a
        // longer result.
        std::string out(c.input.size() + 16, '\0');
        z.next_in = reinterpret_cast<Bytef*>(stream.data());
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << c.what;
        // No input left over means that nothing follows the block that ended the stream.
        EXPECT_EQ(z.avail_in, 0u) << c.what;
        out.resize(z.total_out);
        inflateEnd(&z);
        EXPECT_TRUE(out == c.input) << c.what;
    }
}

// An image deflated again reuses the pieces of the last one that still apply:
// whatever changed, the stream is exactly the one deflated from nothing, and
// inflates to the image.
TEST(ArchiveDeflate, AnImageDeflatedAfterAnotherIsTheStreamDeflatedAfresh) {
    // An image's pieces after its first (4 KiB) one.
    const std::size_t piece = 16u << 10;
    // The length is 6 x 16384 + 5000 = 103304 bytes: a first piece of 4096, six full pieces, and a
    // last one of 904 that starts at 102400.
    const std::string base = varied_text(6 * piece + 5000, 21);
    // Replaces 40 bytes and keeps the length, so piece boundaries stay where they are. At 5000 the
    // change falls in the piece from 4096 to 20479; at 3 x 16384 + 100 = 49252 it falls in the one
    // from 36864 to 53247.
    const auto changed_at = [&](std::size_t at, unsigned seed) {
        std::string out = base;
        out.replace(at, 40, varied_text(40, seed));
        return out;
    };
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"unchanged", base, base},
        {"the header", base, changed_at(10, 22)},
        {"past the header", base, changed_at(5000, 28)},
        {"the dictionary of the next piece only", base, changed_at(piece + 4096 - 100, 29)},
        {"a middle piece", base, changed_at(3 * piece + 100, 23)},
        {"the last bytes of a piece", base, changed_at(2 * piece - 40, 24)},
        {"the last piece", base, changed_at(base.size() - 50, 25)},
        {"grown by a piece", base, base + varied_text(piece, 26)},
        {"grown to end on a piece", base, base.substr(0, 6 * piece) + varied_text(piece, 27)},
        {"shrunk by pieces", base, base.substr(0, 3 * piece + 10)},
        {"shrunk to one piece", base, base.substr(0, 1000)},
        {"from one piece", base.substr(0, 900), base},
        {"emptied", base, ""},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes an archive with one entry, "image". A null before means there is nothing to
        // reuse; made receives what a later call can reuse. The returned CRC and size must
        // describe the whole image, reused pieces included, since end_file records them.
        const auto deflated = [&](const std::string& image, const parallel_deflate::DeflatedImage* before,
                                  parallel_deflate::DeflatedImage& made, const fs::path& path) {
            auto out = zip::ArchiveStream::create(path, 0);
            EXPECT_TRUE(out);
            EXPECT_TRUE(out->begin_file("image", zip::kMethodDeflate, image.size()));
            auto written = parallel_deflate::write_deflated_image(*out, image, before, made);
            EXPECT_TRUE(written);
            EXPECT_EQ(written->crc, zip::crc32_of(image));
            EXPECT_EQ(written->size, image.size());
            EXPECT_TRUE(out->end_file(written->crc, written->size));
            EXPECT_TRUE(out->finish());
        };
        // first feeds again, while afresh is the reference built without reuse. A piece reused
        // wrongly shows as a difference between the last two archives.
        parallel_deflate::DeflatedImage first, again, afresh;
        deflated(c.before, nullptr, first, tmp.path() / "first.zip");
        deflated(c.after, &first, again, tmp.path() / "again.zip");
        deflated(c.after, nullptr, afresh, tmp.path() / "afresh.zip");
        // Compares inside EXPECT_TRUE, so a mismatch does not print two long binary strings.
        EXPECT_TRUE(compressed_data(tmp.path() / "again.zip") == compressed_data(tmp.path() / "afresh.zip"));
        EXPECT_TRUE(archive_contents(tmp.path() / "again.zip").at("image") == c.after);
    }
}

// A file rewritten right after a save, to the same size, may keep the times
// that save saw (file-system clocks tick coarsely): it is read again, never
// taken as unchanged.
TEST(ArchivePack, AFileChangedRightAfterASaveIsReadAgain) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));
    // Eight saves in quick succession, with texts of equal length that differ in one letter.
    // Neither size nor a coarse time stamp can be counted on to tell them apart.
    for (char round = 'a'; round <= 'h'; ++round) {
        const std::string text = std::string("<p>Round ") + round + "</p>";
        write_text(dir / "manuscripts" / "a.md", text);
        ASSERT_TRUE(write_archive(dir, file));
        ASSERT_EQ(archive_contents(file).at("manuscripts/a.md"), text) << round;
    }
    // A version-history object, copied by name while this process knows it,
    // still leaves the file once the history drops it.
    const fs::path object = dir / ".git" / "objects" / "ab" / std::string(38, 'c');
    write_text(object, "blob");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(write_archive(dir, file));
    // Saved twice so that the second save meets an object already known from the first; the
    // removal below then has to win over that knowledge.
    ASSERT_TRUE(write_archive(dir, file));
    EXPECT_EQ(archive_contents(file).at(".git/objects/ab/" + std::string(38, 'c')), "blob");
    fs::remove(object);
    ASSERT_TRUE(write_archive(dir, file));
    EXPECT_FALSE(archive_contents(file).contains(".git/objects/ab/" + std::string(38, 'c')));
}

TEST(ArchivePack, DamagedDataInTheEarlierFileIsNeverCopied) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    const std::string scene = varied_text(40'000, 4);
    write_text(dir / "manuscripts" / "b.md", scene);
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));

    // One byte of the unchanged scene's data flipped on disk, directory intact.
    auto entries = zip::read_directory(file);
    ASSERT_TRUE(entries);
    const auto entry = std::find_if(entries->begin(), entries->end(),
                                    [](const zip::DirectoryEntry& e) { return e.name == "manuscripts/b.md"; });
    ASSERT_NE(entry, entries->end());
    std::string bytes = read_text(file);
    // XOR with a non-zero value is certain to change the byte. The directory still gives the right
    // size and CRC for the scene, so only looking at the data itself can reveal the damage.
    bytes[entry->data_offset + entry->compressed_size / 2] ^= 0x5A;
    write_text(file, bytes);

    ASSERT_TRUE(write_archive(dir, file));
    // The scene must come from the working folder again, not from the damaged bytes in the earlier
    // file.
    EXPECT_EQ(archive_contents(file).at("manuscripts/b.md"), scene);
    EXPECT_EQ(run_command("unzip -tq " + quoted(file)).status, 0);
}

TEST(ArchiveUnpack, KeepsMatchingFilesOfAnEarlierFolderAndWritesTheRest) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    write_text(dir / "vectors" / "index.bin", varied_text(1'500'000, 5));
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));
    const fs::path fresh = tmp.path() / "fresh";
    // Unpacked without an earlier folder, this copy is the reference for what the archive holds.
    ASSERT_TRUE(unpack_archive(file, fresh));

    // The earlier folder differs in one entry, of the same size, and has a stray file.
    write_text(dir / "manuscripts" / "a.md", "<p>Once upon a TIME</p>");
    write_text(dir / "manuscripts" / "stray.md", "never packed");
    const fs::path out = tmp.path() / "out";
    // The third argument names the earlier folder whose matching files may be kept instead of
    // written again.
    ASSERT_TRUE(unpack_archive(file, out, dir));

    std::map<std::string, std::string> got, want;
    // Reads both trees into maps keyed by relative path, so one comparison covers names and
    // contents; stray.md from the earlier folder would appear as an extra key.
    for (const auto& [root, into] : {std::pair{out, &got}, std::pair{fresh, &want}}) {
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) (*into)[fs::relative(e.path(), root).generic_string()] = read_text(e.path());
        }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(read_text(out / "manuscripts" / "a.md"), "<p>Once upon a time</p>");
    // Kept files are the earlier folder's own; the changed one was written anew.
    EXPECT_TRUE(fs::equivalent(out / "vectors" / "index.bin", dir / "vectors" / "index.bin"));
    EXPECT_FALSE(fs::equivalent(out / "manuscripts" / "a.md", dir / "manuscripts" / "a.md"));
    // Kept files are shared between the two folders, so a changed entry has to become a new file;
    // writing into a shared one would alter the earlier folder.
    EXPECT_EQ(read_text(dir / "manuscripts" / "a.md"), "<p>Once upon a TIME</p>");
}

// The earlier folder is searched without following symbolic links: a file
// reached through one is never linked into the new folder, even when it holds
// the entry's bytes.
TEST(ArchiveUnpack, KeepsNoFileReachedThroughASymbolicLink) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "work";
    make_working_dir(dir);
    write_text(dir / "notes" / "n.md", "<p>Note</p>");
    const fs::path file = tmp.path() / "Book.tolvan";
    ASSERT_TRUE(write_archive(dir, file));

    // The earlier folder: one linked folder and one linked file, both
    // leading to copies of the right bytes outside it.
    const fs::path earlier = tmp.path() / "earlier";
    ASSERT_TRUE(unpack_archive(file, earlier));
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    fs::rename(earlier / "notes", outside / "notes");
    fs::create_directory_symlink(outside / "notes", earlier / "notes");
    fs::rename(earlier / "manuscripts" / "a.md", outside / "a.md");
    fs::create_symlink(outside / "a.md", earlier / "manuscripts" / "a.md");

    const fs::path out = tmp.path() / "out";
    ASSERT_TRUE(unpack_archive(file, out, earlier));
    for (const auto& [name, reached] :
         {std::pair{"notes/n.md", outside / "notes" / "n.md"}, std::pair{"manuscripts/a.md", outside / "a.md"}}) {
        // Three ways to go wrong are ruled out: copying the link itself, hard-linking its target,
        // and leaving an extra name on the target, which a link count of 1 excludes.
        EXPECT_FALSE(fs::is_symlink(out / name)) << name;
        EXPECT_FALSE(fs::equivalent(out / name, reached)) << name;
        EXPECT_EQ(fs::hard_link_count(reached), 1u) << name;
    }
    EXPECT_EQ(read_text(out / "notes" / "n.md"), "<p>Note</p>");
    EXPECT_EQ(read_text(out / "manuscripts" / "a.md"), "<p>Once upon a time</p>");
    // Files reached without a link are still kept.
    EXPECT_TRUE(fs::equivalent(out / "assets" / "cover.png", earlier / "assets" / "cover.png"));
}

// More entries than the classic end record can count: the Zip64 records carry
// the count, and both this reader and Python's see every entry.
// The next save copies from the directory the stream kept of what it wrote
// instead of reading the file's: the two agree, field by field.
TEST(ArchivePack, TheDirectoryAStreamKeepsIsTheOneTheFileHolds) {
    TempDir tmp;
    const fs::path file = tmp.path() / "kept.zip";
    auto out = zip::ArchiveStream::create(file, std::time(nullptr));
    ASSERT_TRUE(out);
    const std::string big = varied_text(300'000, 31);
    // The files cover a small text, a name outside ASCII, a larger body and a file without
    // content; with the folder that makes five entries.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.md", "plain"}, {"manuscripts/\u00e9t\u00e9.md", "accented name"}, {"big.bin", big}, {"empty", ""}};
    ASSERT_TRUE(out->add_folder("manuscripts/"));
    for (const auto& [name, data] : files) {
        ASSERT_TRUE(out->begin_file(name, zip::kMethodDeflate, data.size()));
        // No dictionary and the last flag set make this one block a complete stream of its own.
        ASSERT_TRUE(out->write_data(zip::deflate_block(data, {}, true)));
        ASSERT_TRUE(out->end_file(zip::crc32_of(data), data.size()));
    }
    ASSERT_TRUE(out->finish());
    const auto kept = out->directory();
    auto read = zip::read_directory(file);
    ASSERT_TRUE(read) << read.error().display();
    // Asserted before the loop because it indexes both lists by the same number.
    ASSERT_EQ(kept.size(), read->size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].name);
        EXPECT_EQ(kept[i].name, (*read)[i].name);
        EXPECT_EQ(kept[i].flags, (*read)[i].flags);
        EXPECT_EQ(kept[i].method, (*read)[i].method);
        EXPECT_EQ(kept[i].crc, (*read)[i].crc);
        EXPECT_EQ(kept[i].size, (*read)[i].size);
        EXPECT_EQ(kept[i].compressed_size, (*read)[i].compressed_size);
        // The offset at which the data starts matters most here: a copy made from a wrong one
        // would take bytes of another part of the file.
        EXPECT_EQ(kept[i].data_offset, (*read)[i].data_offset);
        EXPECT_EQ(kept[i].usable, (*read)[i].usable);
        EXPECT_EQ(kept[i].unix_mode, (*read)[i].unix_mode);
    }
}

TEST(ArchivePack, MoreThan65535EntriesGetZip64Records) {
    TempDir tmp;
    const fs::path file = tmp.path() / "many.zip";
    auto out = zip::ArchiveStream::create(file, std::time(nullptr));
    ASSERT_TRUE(out);
    // Deflated once and written 70'000 times, since all entries hold the same byte.
    const std::string data = zip::deflate_block("x", {}, true);
    // The classic end record counts entries in 16 bits, so it stops at 65535; 70'000 is clearly
    // beyond that.
    for (int i = 0; i < 70'000; ++i) {
        ASSERT_TRUE(out->begin_file("f" + std::to_string(i), zip::kMethodDeflate, 1));
        ASSERT_TRUE(out->write_data(data));
        ASSERT_TRUE(out->end_file(zip::crc32_of("x"), 1));
    }
    ASSERT_TRUE(out->finish());
    auto entries = zip::read_directory(file);
    ASSERT_TRUE(entries) << entries.error().display();
    EXPECT_EQ(entries->size(), 70'000u);
    // The last entry shows that the list was read to its end in the order written, not just
    // counted.
    EXPECT_EQ(entries->back().name, "f69999");
    auto python = run_command(
        "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
        "assert len(z.infolist()) == 70000 and z.read('f69999') == b'x'\" " +
        quoted(file));
    EXPECT_EQ(python.status, 0) << python.output;
}

TEST(ArchiveUnpack, ReadsEveryCompressionMethodAndChecksTheChecksum) {
    TempDir tmp;
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "The storm rolled over the hills, line " + std::to_string(i) + ".\n";
    struct Case {
        const char* label;
        std::uint16_t method;
        // Makes build_raw_zip record a CRC that does not match, while the compressed data itself
        // stays readable.
        bool wrong_crc;
        // Read only when fails is set; the rows that succeed carry a value just to fill the field.
        ErrorKind failure;  // Io when it must fail with a checksum error
        bool fails;
    };
    // The numbers are the ZIP method codes the labels name. Each method appears once with a right
    // and once with a wrong checksum, so no method can skip the check.
    const std::vector<Case> cases = {
        {"stored", 0, false, ErrorKind::Io, false},   {"deflate", 8, false, ErrorKind::Io, false},
        {"zstd", 93, false, ErrorKind::Io, false},    {"xz", 95, false, ErrorKind::Io, false},
        {"stored-bad", 0, true, ErrorKind::Io, true}, {"deflate-bad", 8, true, ErrorKind::Io, true},
        {"zstd-bad", 93, true, ErrorKind::Io, true},  {"xz-bad", 95, true, ErrorKind::Io, true},
    };
    for (const auto& c : cases) {
        const fs::path file = tmp.path() / (std::string(c.label) + ".zip");
        write_text(file,
                   build_raw_zip(
                       {{.name = "manuscripts/", .content = ""},
                        {.name = "manuscripts/s.md", .content = text, .method = c.method, .wrong_crc = c.wrong_crc}}));
        const fs::path out = tmp.path() / c.label;
        auto unpacked = unpack_archive(file, out);
        if (c.fails) {
            ASSERT_FALSE(unpacked) << c.label;
            EXPECT_EQ(unpacked.error().kind(), c.failure) << c.label;
            // The message is the same for the four methods, so the checksum is reported alike
            // whichever decoder ran.
            EXPECT_EQ(unpacked.error().text(), "Invalid checksum") << c.label;
        } else {
            ASSERT_TRUE(unpacked) << c.label << ": " << unpacked.error().display();
            EXPECT_EQ(read_text(out / "manuscripts" / "s.md"), text) << c.label;
        }
    }
}

TEST(ArchiveUnpack, ArchivesOfInfoZipAndPythonOpen) {
    TempDir tmp;
    const fs::path src = tmp.path() / "src";
    write_text(src / "workspace.json", "{\"a\":1}");
    write_text(src / "manuscripts" / "s.md", std::string(20000, 'x') + "end");
    fs::create_directories(src / "vectors");

    // Runs inside the source folder so that names in the archive are relative to it.
    auto zipped = run_command("cd " + quoted(src) + " && zip -qr -6 " + quoted(tmp.path() / "info.zip") + " .");
    ASSERT_EQ(zipped.status, 0) << zipped.output;
    auto bz = run_command("cd " + quoted(src) + " && zip -qr -Z bzip2 " + quoted(tmp.path() / "bz.zip") + " .");
    ASSERT_EQ(bz.status, 0) << bz.output;
    // Mixes a stored and a bzip2 entry in one archive, so the method has to be taken from each
    // entry. The name ending in a slash makes the empty folder.
    write_text(tmp.path() / "mk.py",
               "import sys, zipfile\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    z.writestr('workspace.json', '{\"a\":1}', zipfile.ZIP_STORED)\n"
               "    z.writestr('manuscripts/s.md', 'x' * 20000 + 'end', zipfile.ZIP_BZIP2)\n"
               "    z.writestr('vectors/', '')\n");
    auto made = run_command("python3 " + quoted(tmp.path() / "mk.py") + " " + quoted(tmp.path() / "py.zip"));
    ASSERT_EQ(made.status, 0) << made.output;

    for (const char* name : {"info.zip", "bz.zip", "py.zip"}) {
        const fs::path out = tmp.path() / (std::string(name) + ".out");
        auto unpacked = unpack_archive(tmp.path() / name, out);
        ASSERT_TRUE(unpacked) << name << ": " << unpacked.error().display();
        EXPECT_EQ(read_text(out / "workspace.json"), "{\"a\":1}") << name;
        EXPECT_EQ(read_text(out / "manuscripts" / "s.md"), std::string(20000, 'x') + "end") << name;
        EXPECT_TRUE(fs::is_directory(out / "vectors")) << name;
    }
}

// The directory of an archive zip made, with local headers whose extra fields
// differ from the directory's, and one entry larger than the span of headers
// read at once: every entry's data is found where it lies, and an entry whose
// local header names another file is not, while its neighbours still are.
TEST(ArchiveUnpack, TheDirectoryFindsEveryEntrysDataWhereZipPutIt) {
    TempDir tmp;
    const fs::path src = tmp.path() / "src";
    std::map<std::string, std::string> files;
    for (int i = 0; i < 300; ++i) {
        // Names differ in length so that local headers do too: i = 3 gives four n's and the name
        // manuscripts/nnnn3.md, which is used again below.
        const std::string name = "manuscripts/" + std::string(1 + i % 40, 'n') + std::to_string(i) + ".md";
        // Lengths vary as i * 37 modulo 3000: 111 filler letters for i = 3, and 700 for i = 100
        // after wrapping.
        files[name] = fmt::format("scene {} ", i) + std::string(static_cast<std::size_t>(i * 37 % 3000), 'a' + i % 26);
    }
    files["big.bin"] = varied_text(600'000, 3);
    for (const auto& [name, text] : files) write_text(src / name, text);
    const fs::path file = tmp.path() / "made.zip";
    auto zipped = run_command("cd " + quoted(src) + " && zip -qr -6 " + quoted(file) + " .");
    ASSERT_EQ(zipped.status, 0) << zipped.output;

    // Collects the data of the entries the directory calls usable and leaves out folders. An entry
    // whose data could not be located is simply absent from the result, which the last comparison
    // relies on.
    const auto found = [&](const fs::path& archive) {
        std::map<std::string, std::string> out;
        auto entries = zip::read_directory(archive);
        EXPECT_TRUE(entries) << entries.error().display();
        const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
        for (const auto& e : *entries) {
            if (!e.usable || e.name.ends_with('/')) continue;
            std::string text;
            // The data arrives in chunks, so they are appended; returning an empty result tells
            // the reader to go on.
            auto read = zip::read_entry_data(fd, e, [&](std::string_view chunk) -> Result<void> {
                text.append(chunk);
                return {};
            });
            EXPECT_TRUE(read) << e.name;
            out[e.name] = text;
        }
        ::close(fd);
        return out;
    };
    EXPECT_EQ(found(file), files);

    // The local header of one scene renamed in place, same length.
    const std::string renamed = "manuscripts/nnnn3.md";
    std::string bytes = read_text(file);
    // The first match is the local header, because the central directory lies at the end of the
    // archive.
    const auto at = bytes.find(renamed);
    ASSERT_NE(at, std::string::npos);
    // The name has 20 characters, so this is index 16, the digit 3. The local header now says
    // nnnnX.md while the directory still says nnnn3.md.
    bytes[at + renamed.size() - 4] = 'X';
    const fs::path tampered = tmp.path() / "tampered.zip";
    write_text(tampered, bytes);
    auto expected = files;
    // Exactly one entry may go missing; one mismatch must not cost the entries around it.
    expected.erase(renamed);
    EXPECT_EQ(found(tampered), expected);
}

TEST(ArchiveUnpack, HostileEntriesNeverWriteOutsideTheDestination) {
    TempDir tmp;
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    // Two levels below the temporary folder, so that names climbing one or two levels would still
    // land where the test can look for them.
    const fs::path dest = tmp.path() / "a" / "dest";
    fs::create_directories(dest);
    // A link already in the destination must not carry writes out of it.
    fs::create_directory_symlink(outside, dest / "linked");
    write_text(dest / "kept.txt", "kept");

    const std::string abs_name = (outside / "abs.txt").string();
    // Besides names that climb or are absolute, the archive holds a symbolic link entry (mode
    // 0120777) followed by a file under the same name. Together they would lead out of the
    // destination if the link were created as such.
    write_text(tmp.path() / "evil.zip", build_raw_zip({
                                            {.name = "../evil.txt", .content = "x"},
                                            {.name = "../../evil2.txt", .content = "x"},
                                            {.name = "manuscripts/../../evil3.txt", .content = "x"},
                                            {.name = "..\\evil4.txt", .content = "x"},
                                            {.name = abs_name, .content = "x"},
                                            {.name = "C:/evil5.txt", .content = "x"},
                                            {.name = "link", .content = outside.string(), .unix_mode = 0120777},
                                            {.name = "link/owned.txt", .content = "inside"},
                                            {.name = "linked/owned.txt", .content = "x"},
                                            {.name = ".git_marker", .content = "x"},
                                            {.name = "kept.txt", .content = "replaced"},
                                            {.name = "ok/./fine.txt", .content = "fine"},
                                        }));
    auto unpacked = unpack_archive(tmp.path() / "evil.zip", dest);
    // Such entries do not fail the unpacking: the call succeeds and the ordinary entries beside
    // them are still written.
    ASSERT_TRUE(unpacked) << unpacked.error().display();

    EXPECT_TRUE(fs::is_empty(outside));
    for (const char* stray : {"evil.txt", "evil2.txt", "evil3.txt", "a/evil.txt", "a/evil3.txt", "a/evil4.txt"}) {
        EXPECT_FALSE(fs::exists(tmp.path() / stray)) << stray;
    }
    EXPECT_FALSE(fs::exists(dest / ".git_marker"));
    // The link entry did not become a link, so link/owned.txt went into a real folder inside the
    // destination.
    EXPECT_FALSE(fs::is_symlink(dest / "link"));
    EXPECT_EQ(read_text(dest / "link" / "owned.txt"), "inside");
    // An ordinary file already in the destination is replaced, not kept.
    EXPECT_EQ(read_text(dest / "kept.txt"), "replaced");
    EXPECT_EQ(read_text(dest / "ok" / "fine.txt"), "fine");
}

// Each folder is made once and its files written into it, also past the
// folders kept open at a time; a file standing where a folder should be is an
// error, not something written through.
TEST(ArchiveUnpack, ManyNestedFoldersAreMadeOnceAndFilled) {
    TempDir tmp;
    std::vector<RawZipEntry> entries;
    std::map<std::string, std::string> want;
    for (int i = 0; i < 700; ++i) {
        // For i = 300 the name is objects/2c/1/blob300. The pair of remainder and quotient differs
        // for each i, so 700 files get 700 innermost folders, and the archive has no entries for
        // those folders; they follow from the file names.
        const std::string name = fmt::format("objects/{:02x}/{}/blob{}", i % 256, i / 256, i);
        want[name] = fmt::format("content {}", i);
        // Odd numbers are deflated and even ones stored, so both methods are mixed while folders
        // are opened and closed.
        entries.push_back({.name = name, .content = want[name], .method = static_cast<std::uint16_t>(i % 2 ? 8 : 0)});
    }
    entries.push_back({.name = "empty/folder/", .content = "", .unix_mode = 040755});
    write_text(tmp.path() / "many.zip", build_raw_zip(entries));
    const fs::path out = tmp.path() / "out";
    auto unpacked = unpack_archive(tmp.path() / "many.zip", out);
    ASSERT_TRUE(unpacked) << unpacked.error().display();
    std::map<std::string, std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out)) {
        if (e.is_regular_file()) got[fs::relative(e.path(), out).generic_string()] = read_text(e.path());
    }
    EXPECT_EQ(got, want);
    EXPECT_TRUE(fs::is_directory(out / "empty" / "folder"));

    const fs::path blocked = tmp.path() / "blocked";
    fs::create_directories(blocked);
    // The name the archive needs as a folder is taken by a file; unpacking must stop with an error
    // and leave that file as it was.
    write_text(blocked / "objects", "a file, not a folder");
    auto refused = unpack_archive(tmp.path() / "many.zip", blocked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_EQ(read_text(blocked / "objects"), "a file, not a folder");
}

TEST(ArchiveUnpack, FailuresMapToNotFoundAndZip) {
    TempDir tmp;
    auto missing = unpack_archive(tmp.path() / "none.tolvan", tmp.path() / "out");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    // A missing archive is noticed before the destination is created, so a failed open leaves no
    // empty folder behind.
    EXPECT_FALSE(fs::exists(tmp.path() / "out"));

    write_text(tmp.path() / "text.tolvan", "this is not an archive");
    auto garbage = unpack_archive(tmp.path() / "text.tolvan", tmp.path() / "out");
    ASSERT_FALSE(garbage);
    // A file that exists but is no archive gives Zip rather than NotFound, which lets a caller
    // tell the two cases apart.
    EXPECT_EQ(garbage.error().kind(), ErrorKind::Zip);
}

TEST(ArchiveCopy, CopiesTheTreeWithoutGitFolders) {
    TempDir tmp;
    const fs::path src = tmp.path() / "src";
    write_text(src / "workspace.json", "w");
    write_text(src / ".git" / "HEAD", "h");
    write_text(src / "assets" / ".git" / "x", "h");
    write_text(src / "assets" / "entities" / "e.png", "e");
    // The destination already exists with an older file, so copying has to merge into it and
    // overwrite.
    write_text(tmp.path() / "dst" / "workspace.json", "old");
    ASSERT_TRUE(copy_dir_recursive(src, tmp.path() / "dst"));
    EXPECT_EQ(read_text(tmp.path() / "dst" / "workspace.json"), "w");
    EXPECT_EQ(read_text(tmp.path() / "dst" / "assets" / "entities" / "e.png"), "e");
    EXPECT_FALSE(fs::exists(tmp.path() / "dst" / ".git"));
    // The .git folder is left out at any depth, not just at the top; this one lies inside assets,
    // whose other content is copied.
    EXPECT_FALSE(fs::exists(tmp.path() / "dst" / "assets" / ".git"));
}

}  // namespace
}  // namespace tolvan::store
