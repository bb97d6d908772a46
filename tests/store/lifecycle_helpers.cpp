/*
 * Builds the raw material the project-store tests work on: text files, copied folders, database
 * rows read as text, shell commands and hand-made ZIP archives. The archive builder compresses
 * each entry itself, or takes its bytes ready-made, and writes the headers field by field, so that
 * a test can declare sizes, checksums and modes at will. Database and shell failures come back as
 * empty results or a status of -1, while a failed copy or an unsupported method throws.
 */
#include "lifecycle_helpers.hpp"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "store/database.hpp"

namespace tolvan::testing {
namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A database that will not open, or a query that fails, is recorded as a non-fatal test failure
// and answered with an empty list, so the calling test goes on to its own comparison.
std::vector<std::string> rows(const fs::path& database, const std::string& sql) {
    auto conn = store::open_project_database(database);
    EXPECT_TRUE(conn) << conn.error().display();
    if (!conn) return {};
    auto out = conn->query_all(sql, [](const store::Row& row) { return row.text(0); });
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::vector<std::string>{};
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void copy_live_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
        const fs::path target = to / it->path().lexically_relative(from);
        std::error_code ec;
        const auto status = it->symlink_status(ec);
        // An entry that disappears between the listing and this look at it is skipped, and so is
        // one that disappears before the copy below. Other copy errors are thrown, so a test does
        // not go on with half a folder.
        if (ec) continue;
        if (fs::is_directory(status)) {
            fs::create_directories(target);
            continue;
        }
        fs::copy(it->path(), target, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot copy", it->path(), ec);
    }
}

CommandOutput run_command(const std::string& command_line) {
    CommandOutput result;
    // The redirection is appended to the text, so in a line of several commands it applies to the
    // last one.
    FILE* pipe = ::popen((command_line + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1, like one that could not
    // be started.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        // A single quote cannot be escaped inside single quotes, so the string is closed, an
        // escaped quote added and the string opened again: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

namespace {

// ZIP numbers are little-endian whatever the host: 0x0800 is written as the bytes 00 08.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string compress(const RawZipEntry& entry) {
    switch (entry.method) {
        case 0: return entry.content;
        case 8: {
            // The negative window size asks zlib for a bare Deflate stream, since ZIP entries
            // carry no zlib header or trailer.
            z_stream z{};
            deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // The bound depends on the settings made by deflateInit2, so it is asked for
            // afterwards. With that much room a single deflate call can finish the stream.
            std::string out(deflateBound(&z, entry.content.size()), '\0');
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(entry.content.data()));
            z.avail_in = static_cast<uInt>(entry.content.size());
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, Z_FINISH);
            out.resize(z.total_out);
            deflateEnd(&z);
            return out;
        }
        case 93: {
            std::string out(ZSTD_compressBound(entry.content.size()), '\0');
            out.resize(ZSTD_compress(out.data(), out.size(), entry.content.data(), entry.content.size(), 3));
            return out;
        }
        case 95: {
            // The extra 1024 bytes leave room for the XZ headers, index and footer, which outweigh
            // the content of a small entry.
            std::string out(entry.content.size() + 1024, '\0');
            std::size_t pos = 0;
            lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(entry.content.data()), entry.content.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size());
            out.resize(pos);
            return out;
        }
        default: throw std::runtime_error("unsupported method in test");
    }
}

}  // namespace

std::string build_raw_zip(const std::vector<RawZipEntry>& entries) {
    std::string archive;
    std::string central;
    for (const auto& entry : entries) {
        const std::string data = entry.compressed ? *entry.compressed : compress(entry);
        std::uint32_t crc =
            entry.compressed ? entry.declared_crc
                             : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()),
                                                                static_cast<uInt>(entry.content.size())));
        const auto size = static_cast<std::uint32_t>(entry.compressed ? entry.declared_size : entry.content.size());
        // The altered checksum goes into both headers, so they agree with each other and disagree
        // with the data.
        if (entry.wrong_crc) crc ^= 0xA5A5A5A5u;
        // Taken before the local header is appended, because the central record must point at the
        // first byte of that header.
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        const std::uint16_t version = entry.method >= 93 ? 63 : 20;
        // Local header.
        put32(archive, 0x04034b50);
        put16(archive, version);
        // Bit 11 of the flags marks the name as UTF-8.
        put16(archive, 0x0800);
        put16(archive, entry.method);
        put16(archive, 0);
        // An MS-DOS date of 1980-01-01: year 0, month 1 shifted left by 5, day 1, together 0x21.
        put16(archive, 0x21);
        put32(archive, crc);
        put32(archive, static_cast<std::uint32_t>(data.size()));
        put32(archive, size);
        put16(archive, static_cast<std::uint32_t>(entry.name.size()));
        put16(archive, 0);
        archive += entry.name;
        archive += data;
        // Central directory record.
        put32(central, 0x02014b50);
        // The high byte 3 names Unix as the host system, which tells readers to look for a file
        // mode in the external attributes.
        put16(central, (3u << 8) | version);
        put16(central, version);
        put16(central, 0x0800);
        put16(central, entry.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        // The mode occupies the upper half: 0100644 is 0x81A4 and becomes 0x81A40000.
        put32(central, entry.unix_mode << 16);
        put32(central, offset);
        central += entry.name;
    }
    const std::uint32_t central_offset = static_cast<std::uint32_t>(archive.size());
    archive += central;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The entry counts are 16-bit fields and the offsets 32-bit ones, with no ZIP64 records, so
    // this suits small archives.
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put16(archive, static_cast<std::uint32_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, central_offset);
    put16(archive, 0);
    return archive;
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvan-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

}  // namespace tolvan::testing
