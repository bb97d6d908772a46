/*
 * Writes and reads zip archives in two ways: through libzip, and by handling the records of the
 * format directly. ZipWriter collects entries that libzip packs only in finish(), while ZipReader
 * streams one entry to a sink and checks its CRC. ArchiveStream writes entries as they come:
 * begin_file, then write_data or copy_data, then end_file, with write_directory or finish after
 * the last entry. read_directory lists an archive together with the place of each entry's data,
 * which lets read_entry_data and entry_data_equals work on a plain file descriptor. Failures
 * travel back as Result values, including those a sink returns.
 */
#include "util/zip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace tolvan::zip {
namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kMsDosDirectoryBit = 0x10;

// The text returned by libzip belongs to the error object, so it is copied into a string before
// zip_error_fini releases it.
std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

// MS-DOS date and time fields of a UTC instant (two-second resolution, years
// from 1980).
void dos_time(std::time_t when, std::uint16_t& time_field, std::uint16_t& date_field) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    // tm_year counts from 1900, so 80 is 1980, the first year the format can hold. Earlier
    // instants become 1980-01-01 00:00:00; the day has to be set to 1 because a zeroed tm has day
    // 0, which is no valid date.
    if (utc.tm_year < 80) {
        utc = std::tm{};
        utc.tm_year = 80;
        utc.tm_mday = 1;
    }
    // Hours sit in bits 11 to 15, minutes in 5 to 10 and halved seconds in 0 to 4: 13:45:30 gives
    // 26624 + 1440 + 15 = 28079. The date packs year, month and day alike: 2024-03-15 gives (44 <<
    // 9) + (3 << 5) + 15 = 22639. tm_mon starts at 0, hence the + 1.
    time_field = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    date_field = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

// A CRC mismatch found by libzip gets the same error as the check at the end of ZipReader::read,
// so callers see one message whichever side decoded the entry. The other failures keep libzip's
// own text.
AppError read_error(zip_file_t* file) {
    const zip_error_t* error = zip_file_get_error(file);
    if (zip_error_code_zip(error) == ZIP_ER_CRC) return AppError::io("Invalid checksum");
    return AppError::zip(zip_file_strerror(file));
}

// Streams the raw (still compressed) entry data through a decoder.
class RawDecoder {
public:
    virtual ~RawDecoder() = default;
    // Feeds input (empty at the end); every produced chunk goes to `emit`.
    virtual Result<void> feed(std::string_view input, bool last, const ZipReader::Sink& emit) = 0;
};

// Keeps one zstd context across feed() calls, so a frame may be split over the input chunks at any
// byte. Copying is disabled because the context is a raw pointer freed in the destructor.
class ZstdDecoder final : public RawDecoder {
public:
    ZstdDecoder() : ctx_(ZSTD_createDCtx()) {}
    ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;

    Result<void> feed(std::string_view input, bool last, const ZipReader::Sink& emit) override {
        if (ctx_ == nullptr) return fail(AppError::zip("Zstandard decoder could not be created"));
        // A finished frame with nothing more to read needs no further call.
        if (input.empty() && pending_ == 0) return {};
        // zstd advances in.pos as it consumes input, while the output buffer is set up afresh on
        // each round. The loop ends once the input is used up and the last round left room in the
        // output; a completely filled output may mean that more is waiting.
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        std::array<char, kChunk> out_data{};
        // Loop until the input is used and the decoder holds nothing back.
        while (true) {
            ZSTD_outBuffer out{out_data.data(), out_data.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(ctx_, &out, &in);
            if (ZSTD_isError(rc)) return fail(AppError::zip(fmt::format("Zstandard data: {}", ZSTD_getErrorName(rc))));
            // The return value is 0 when a frame is fully decoded and flushed, otherwise a hint of
            // how much input comes next. It is kept in pending_ so that the call with `last` set
            // can tell a complete frame from one cut short.
            pending_ = rc;
            if (out.pos > 0) {
                auto sent = emit(std::string_view(out_data.data(), out.pos));
                if (!sent) return sent;
            }
            if (in.pos == in.size && out.pos < out.size) break;
        }
        if (last && pending_ != 0) return fail(AppError::zip("Zstandard data ends inside a frame"));
        return {};
    }

private:
    ZSTD_DCtx* ctx_;
    std::size_t pending_ = 0;
};

class XzDecoder final : public RawDecoder {
public:
    // LZMA_CONCATENATED accepts several .xz streams one after the other. In this mode liblzma
    // reports LZMA_STREAM_END only once it is called with LZMA_FINISH, which is why feed() passes
    // `last` on as the action.
    XzDecoder() { ok_ = lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK; }
    ~XzDecoder() override { lzma_end(&stream_); }
    XzDecoder(const XzDecoder&) = delete;
    XzDecoder& operator=(const XzDecoder&) = delete;

    Result<void> feed(std::string_view input, bool last, const ZipReader::Sink& emit) override {
        if (!ok_) return fail(AppError::zip("XZ decoder could not be created"));
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
        stream_.avail_in = input.size();
        std::array<std::uint8_t, kChunk> out_data{};
        while (true) {
            stream_.next_out = out_data.data();
            stream_.avail_out = out_data.size();
            const lzma_ret rc = lzma_code(&stream_, last ? LZMA_FINISH : LZMA_RUN);
            // Output is handed on before the return code is looked at, because the call that
            // reports the end of the stream can also deliver the final bytes.
            const std::size_t produced = out_data.size() - stream_.avail_out;
            if (produced > 0) {
                auto sent = emit(std::string_view(reinterpret_cast<const char*>(out_data.data()), produced));
                if (!sent) return sent;
            }
            if (rc == LZMA_STREAM_END) return {};
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return fail(AppError::zip("XZ data is damaged"));
            // Reached when liblzma can make no more progress with the input it has. Before the
            // last call this just means that the next chunk is needed; on the last call nothing
            // more will come, so the stream is incomplete.
            if (rc == LZMA_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out > 0)) {
                if (last) return fail(AppError::zip("XZ data ends inside a stream"));
                return {};
            }
        }
    }

private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
    bool ok_ = false;
};

// A file read only while the archive is written, one chunk at a time.
struct FileFeed {
    // The error object is set up here because libzip may ask for it with ZIP_SOURCE_ERROR after
    // any failed command. The file itself is opened only on ZIP_SOURCE_OPEN.
    explicit FileFeed(std::filesystem::path p) : path(std::move(p)) { zip_error_init(&error); }
    ~FileFeed() {
        if (fd >= 0) ::close(fd);
        zip_error_fini(&error);
    }
    FileFeed(const FileFeed&) = delete;
    FileFeed& operator=(const FileFeed&) = delete;

    std::filesystem::path path;
    int fd = -1;
    zip_error_t error;
};

// The callback through which libzip reads a FileFeed. Failures are stored in feed->error and
// signalled with -1; libzip then fetches the details with ZIP_SOURCE_ERROR. The feed belongs to
// the source, and ZIP_SOURCE_FREE deletes it.
zip_int64_t feed_file(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* feed = static_cast<FileFeed*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            feed->fd = ::open(feed->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (feed->fd < 0) {
                zip_error_set(&feed->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_READ: {
            ssize_t got = 0;
            // A signal can interrupt the read before any byte arrives, which is no error, so the
            // call is repeated. A result of 0 is passed through and tells libzip that the file has
            // ended.
            do {
                got = ::read(feed->fd, data, static_cast<std::size_t>(length));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                zip_error_set(&feed->error, ZIP_ER_READ, errno);
                return -1;
            }
            return got;
        }
        case ZIP_SOURCE_CLOSE:
            if (feed->fd >= 0) ::close(feed->fd);
            // Resetting fd keeps the destructor from closing the same number again, which by then
            // might belong to another open file.
            feed->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&feed->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* out = static_cast<zip_stat_t*>(data);
            zip_stat_init(out);
            // Uses the path rather than the descriptor, since libzip can ask for the size while
            // the file is closed. If stat fails, the size is merely left unmarked in `valid` and
            // no error is raised here.
            struct stat info {};
            if (::stat(feed->path.c_str(), &info) == 0) {
                out->size = static_cast<zip_uint64_t>(info.st_size);
                out->valid |= ZIP_STAT_SIZE;
            }
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&feed->error, data, length);
        case ZIP_SOURCE_FREE: delete feed; return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: zip_error_set(&feed->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

}  // namespace

// zip_discard drops the archive without writing changes, so a ZipWriter destroyed before finish()
// writes no archive, and a ZipReader simply closes its file.
void ArchiveCloser::operator()(::zip* archive) const { zip_discard(archive); }

// With ZIP_TRUNCATE the contents of an existing archive are ignored. libzip only records the
// additions at this point and writes the archive in zip_close, so many write errors show up in
// finish() and not in the add calls.
Result<ZipWriter> ZipWriter::create(const std::filesystem::path& path, std::time_t entry_time) {
    int code = 0;
    ::zip* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) return fail(AppError::zip(error_text(code)));
    return ZipWriter(ArchiveHandle(archive), entry_time);
}

Result<void> ZipWriter::set_entry_fields(std::int64_t index, std::uint32_t mode) {
    const auto at = static_cast<zip_uint64_t>(index);
    std::uint16_t time_field = 0;
    std::uint16_t date_field = 0;
    dos_time(entry_time_, time_field, date_field);
    // The Unix mode takes the upper 16 bits of the attributes and the MS-DOS bits the lower ones.
    // A file with mode 0100644 gives 0x81A40000; a folder with 040755 gives 0x41ED0000, and with
    // the directory bit 0x41ED0010.
    std::uint32_t attributes = mode << 16;
    if ((mode & S_IFMT) == S_IFDIR) attributes |= kMsDosDirectoryBit;
    if (zip_file_set_dostime(archive_.get(), at, time_field, date_field, 0) != 0 ||
        zip_file_set_external_attributes(archive_.get(), at, 0, ZIP_OPSYS_UNIX, attributes) != 0) {
        return fail(AppError::zip(zip_strerror(archive_.get())));
    }
    return {};
}

Result<void> ZipWriter::add_folder(const std::string& name) {
    const zip_int64_t index = zip_dir_add(archive_.get(), name.c_str(), ZIP_FL_ENC_UTF_8);
    if (index < 0) return fail(AppError::zip(zip_strerror(archive_.get())));
    return set_entry_fields(index, kFolderMode);
}

Result<void> ZipWriter::add_file(const std::string& name, std::string data) {
    // libzip keeps only a pointer to these bytes, and the final 0 tells it not to free them. The
    // string therefore moves into buffers_, where its characters must stay at the same address
    // until finish() has packed them.
    const std::string& held = buffers_.emplace_back(std::move(data));
    zip_source_t* source = zip_source_buffer(archive_.get(), held.data(), held.size(), 0);
    if (source == nullptr) return fail(AppError::zip(zip_strerror(archive_.get())));
    return add_source(name, source);
}

Result<void> ZipWriter::add_file_from_path(const std::string& name, const std::filesystem::path& path) {
    {
        // Opening and closing the file once reports a missing or unreadable file now, with its
        // path. Without this the failure would appear only in finish(), when libzip opens the
        // feed. The file is not kept open in between, so many added files do not use up
        // descriptors.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            return fail(AppError::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
        ::close(probe);
    }
    // The feed passes to the source once zip_source_function succeeds and is then deleted through
    // ZIP_SOURCE_FREE. Only when no source was made does it have to be deleted by hand.
    auto* feed = new FileFeed{path};
    zip_source_t* source = zip_source_function(archive_.get(), feed_file, feed);
    if (source == nullptr) {
        delete feed;
        return fail(AppError::zip(zip_strerror(archive_.get())));
    }
    return add_source(name, source);
}

Result<void> ZipWriter::add_source(const std::string& name, zip_source_t* source) {
    const zip_int64_t index = zip_file_add(archive_.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // zip_file_add takes over the source only on success, so after a failure it must be freed
        // here. After a success it belongs to the archive, and freeing it in one of the later
        // error paths would release it twice.
        zip_source_free(source);
        return fail(AppError::zip(zip_strerror(archive_.get())));
    }
    if (zip_set_file_compression(archive_.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
        return fail(AppError::zip(zip_strerror(archive_.get())));
    }
    return set_entry_fields(index, kFileMode);
}

Result<void> ZipWriter::finish() {
    ::zip* archive = archive_.release();
    // The handle was released first because zip_close frees the archive when it succeeds, and the
    // owner must not discard it again. This also makes a second finish() end here with an error.
    if (archive == nullptr) return fail(AppError::zip("archive already finished"));
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive allocated. Its error text lives inside the
        // archive, so it is copied before zip_discard frees both.
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        return fail(AppError::zip(std::move(text)));
    }
    // The buffers may go only after zip_close, which is the call that reads them.
    buffers_.clear();
    return {};
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
    int code = 0;
    ::zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return fail(AppError::zip(error_text(code)));
    return ZipReader(ArchiveHandle(archive));
}

// libzip reports -1 when there is no archive; this becomes 0, so a loop over the entries does
// nothing.
std::uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<EntryInfo> ZipReader::entry(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Names are decoded as the entry's flag says: UTF-8, else code page 437.
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
        return fail(AppError::zip(zip_strerror(archive_.get())));
    }
    EntryInfo info;
    info.name = stat.name;
    info.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    info.method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : 0;
    // The upper half of the attributes holds a Unix mode only if the entry was made on a Unix
    // system. For other systems those bits mean something else, so is_symlink is left as EntryInfo
    // sets it.
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        info.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    return info;
}

// Streams one entry to `sink` in chunks of at most 8192 bytes and compares CRC and size only after
// the last one. The sink has then already received the data, so a caller must discard what it
// collected when the result is an error.
Result<void> ZipReader::read(std::uint64_t index, const Sink& sink) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return fail(AppError::zip(zip_strerror(archive_.get())));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return fail(AppError::zip(fmt::format("Encrypted entry: {}", stat.name)));
    }
    const std::uint16_t method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : 0;

    std::unique_ptr<RawDecoder> decoder;
    // zstd entries are decoded here in every case, xz entries only if the libzip in use was built
    // without xz support. For the other methods `decoder` stays empty and libzip decompresses.
    if (method == kMethodZstd) decoder = std::make_unique<ZstdDecoder>();
    if (method == kMethodXz && !zip_compression_method_supported(ZIP_CM_XZ, 0)) decoder = std::make_unique<XzDecoder>();

    FileHandle file(zip_fopen_index(archive_.get(), index, decoder ? ZIP_FL_COMPRESSED : 0));
    if (!file) return fail(AppError::zip(zip_strerror(archive_.get())));

    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
    // Sits between the decoder and the caller's sink, so CRC and length are taken over the
    // decompressed bytes on both paths. This matters most for raw reads with ZIP_FL_COMPRESSED,
    // where libzip does not verify the content.
    const Sink counted = [&](std::string_view chunk) -> Result<void> {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        produced += chunk.size();
        return sink(chunk);
    };

    std::array<char, kChunk> buffer{};
    while (true) {
        const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
        if (got < 0) return fail(read_error(file.get()));
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        // A read of 0 bytes marks the end. A decoder still gets that empty chunk with `last` set,
        // so it can hand out what it holds back or report truncated data; without a decoder there
        // is nothing left to pass on.
        const bool last = got == 0;
        auto fed = decoder ? decoder->feed(chunk, last, counted) : (last ? Result<void>{} : counted(chunk));
        if (!fed) return fed;
        if (last) break;
    }
    if (((stat.valid & ZIP_STAT_CRC) && crc != stat.crc) || ((stat.valid & ZIP_STAT_SIZE) && produced != stat.size)) {
        return fail(AppError::io("Invalid checksum"));
    }
    return {};
}

Result<std::string> ZipReader::read_all(std::uint64_t index) const {
    std::string out;
    auto done = read(index, [&](std::string_view chunk) -> Result<void> {
        out.append(chunk);
        return {};
    });
    if (!done) return fail(done.error());
    return out;
}

// ---- Entry data as it lies in the file ----

namespace {

// The signatures are written as get32 reads them, lowest byte first: 0x04034b50 lies in the file
// as the bytes 50 4B 03 04.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
// A size, offset or count field filled with ones means that the true value is in a Zip64 record. A
// value equal to the limit must therefore move there too, which is why the writer compares with >=
// and not >.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;
// Files at least this large get Zip64 sizes in their local header, so a
// file that grows a little while it is read still fits its header.
constexpr std::uint64_t kZip64LocalFrom = 0xF0000000ull;
// The three sizes are 256 KiB, 1 MiB and 64 KiB. Four times kReadChunk is also the cap on the
// inflate output buffer and the length above which copy_data tries a copy inside the kernel.
constexpr std::size_t kWriteBuffer = 1u << 18;
constexpr std::uint64_t kWriteBehind = 1u << 20;
constexpr std::size_t kReadChunk = 1u << 16;
// The most bytes read at once to reach local headers that lie close together.
constexpr std::uint64_t kHeaderWindow = 1u << 18;

// The numbers are put together byte by byte, so they come out right at unaligned addresses and on
// hosts of either byte order. The caller makes sure that enough bytes are there.
std::uint16_t get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const unsigned char* p) {
    return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Reads exactly `length` bytes at `offset`; short only at the end of the file.
Result<std::size_t> pread_full(int fd, void* data, std::size_t length, std::uint64_t offset) {
    std::size_t done = 0;
    auto* out = static_cast<char*>(data);
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io(fmt::format("cannot read archive: {}", std::strerror(errno))));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The cast is needed because char may be signed, and bytes from 0x80 up would then compare as
// negative and pass for ASCII. The writers use the result to decide whether a name needs the UTF-8
// flag.
bool plain_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct FdHolder {
    int fd = -1;
    ~FdHolder() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Works in three steps: find the end record, parse the central directory into entries, then visit
// the local headers to learn where the data starts. Damage in the first two steps fails the whole
// call; a local header that does not fit leaves only its own entry without a data offset.
Result<std::vector<DirectoryEntry>> read_directory(const std::filesystem::path& path) {
    FdHolder file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return fail(AppError::zip(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return fail(AppError::zip("cannot read the archive's size"));
    const auto file_size = static_cast<std::uint64_t>(info.st_size);
    const AppError damaged = AppError::zip("Not a zip archive");
    // 22 bytes is the end record without a comment, so no shorter file can be an archive.
    if (file_size < 22) return fail(damaged);

    // The end record lies within the last 64 KiB (its comment is at most that long).
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 0xFFFF);
    std::string tail(tail_size, '\0');
    auto got = pread_full(file.fd, tail.data(), tail.size(), file_size - tail_size);
    if (!got) return fail(got.error());
    if (*got != tail.size()) return fail(damaged);
    const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
    std::int64_t end_at = -1;
    // The search runs backwards from the last place where a complete record fits, so the signature
    // nearest to the end of the file wins.
    for (std::int64_t i = static_cast<std::int64_t>(tail_size) - 22; i >= 0; --i) {
        if (get32(t + i) == kEndSignature) {
            end_at = i;
            break;
        }
    }
    if (end_at < 0) return fail(damaged);
    const unsigned char* end = t + end_at;
    std::uint64_t count = get16(end + 10);
    std::uint64_t cd_size = get32(end + 12);
    std::uint64_t cd_offset = get32(end + 16);
    const std::uint64_t end_offset = file_size - tail_size + static_cast<std::uint64_t>(end_at);
    // A full field only hints at Zip64, since 65535 entries can also be a true count. The larger
    // values are used only if the 20-byte locator stands right before the end record; otherwise
    // the small fields count as they are.
    if (end_offset >= 20 && (count == kMax16 || cd_size == kMax32 || cd_offset == kMax32)) {
        unsigned char locator[20];
        auto read = pread_full(file.fd, locator, sizeof locator, end_offset - 20);
        if (read && *read == sizeof locator && get32(locator) == kEnd64LocatorSignature) {
            unsigned char end64[56];
            auto read64 = pread_full(file.fd, end64, sizeof end64, get64(locator + 8));
            if (!read64 || *read64 != sizeof end64 || get32(end64) != kEnd64Signature) return fail(damaged);
            count = get64(end64 + 32);
            cd_size = get64(end64 + 40);
            cd_offset = get64(end64 + 48);
        }
    }
    // Written with a subtraction because cd_offset + cd_size could overflow. A directory record
    // takes at least 46 bytes, which bounds the count before memory is reserved: a directory of
    // 460 bytes allows at most 460 / 46 + 1 = 11.
    if (cd_offset > file_size || cd_size > file_size - cd_offset || count > cd_size / 46 + 1) return fail(damaged);

    std::string directory(cd_size, '\0');
    got = pread_full(file.fd, directory.data(), directory.size(), cd_offset);
    if (!got) return fail(got.error());
    if (*got != directory.size()) return fail(damaged);
    const auto* d = reinterpret_cast<const unsigned char*>(directory.data());

    std::vector<DirectoryEntry> entries;
    entries.reserve(count);
    std::vector<std::uint64_t> header_offsets;
    header_offsets.reserve(count);
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (at + 46 > cd_size || get32(d + at) != kCentralSignature) return fail(damaged);
        const unsigned char* r = d + at;
        DirectoryEntry entry;
        entry.flags = get16(r + 8);
        entry.method = get16(r + 10);
        entry.crc = get32(r + 16);
        entry.compressed_size = get32(r + 20);
        entry.size = get32(r + 24);
        const std::uint16_t name_length = get16(r + 28);
        const std::uint16_t extra_length = get16(r + 30);
        const std::uint16_t comment_length = get16(r + 32);
        // The high byte of this field names the system that made the entry, and 3 is Unix. Only
        // then is the upper half of the external attributes taken as a mode.
        if ((get16(r + 4) >> 8) == 3) entry.unix_mode = get32(r + 38) >> 16;
        std::uint64_t header_offset = get32(r + 42);
        if (at + 46 + name_length + extra_length + comment_length > cd_size) return fail(damaged);
        entry.name.assign(reinterpret_cast<const char*>(r + 46), name_length);
        // Zip64 values follow in this order, each only when its field is full.
        const unsigned char* extra = r + 46 + name_length;
        for (std::size_t e = 0; e + 4 <= extra_length;) {
            const std::uint16_t id = get16(extra + e);
            const std::uint16_t length = get16(extra + e + 2);
            if (e + 4 + length > extra_length) break;
            if (id == kZip64Extra) {
                const unsigned char* v = extra + e + 4;
                std::size_t left = length;
                // Replaces a field only when it is full and 8 bytes are left, and moves on only
                // then. With a full size, a compressed size of 100 and a full offset, the first 8
                // bytes become the size and the next 8 the offset. The order of the three calls is
                // therefore fixed by the format.
                auto take = [&](std::uint64_t& field) {
                    if (field != kMax32) return;
                    if (left < 8) return;
                    field = get64(v);
                    v += 8;
                    left -= 8;
                };
                take(entry.size);
                take(entry.compressed_size);
                take(header_offset);
            }
            e += 4 + length;
        }
        entries.push_back(std::move(entry));
        header_offsets.push_back(header_offset);
        at += 46 + name_length + extra_length + comment_length;
    }

    // The local headers are read in file order, those lying close together
    // with one read: a read each costs more than the bytes between them.
    std::vector<std::size_t> order;
    order.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const DirectoryEntry& entry = entries[i];
        const std::uint64_t header = header_offsets[i];
        // Entries left out here still appear in the result, but without a data offset: encrypted
        // ones, names with bytes outside ASCII and no UTF-8 flag, and headers that would reach
        // into the central directory.
        if ((entry.flags & kFlagEncrypted) != 0) continue;
        if ((entry.flags & kFlagUtf8) == 0 && !plain_ascii(entry.name)) continue;
        if (header > cd_offset || cd_offset - header < 30 + entry.name.size()) continue;
        order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return header_offsets[a] < header_offsets[b]; });
    const auto header_end = [&](std::size_t i) { return header_offsets[i] + 30 + entries[i].name.size(); };
    std::string window;
    std::uint64_t window_at = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        DirectoryEntry& entry = entries[order[k]];
        const std::uint64_t header = header_offsets[order[k]];
        if (header < window_at || header_end(order[k]) > window_at + window.size()) {
            std::uint64_t end = header_end(order[k]);
            // Extends the read over the following headers as long as the whole span stays within
            // 256 KiB. With 10-byte names and headers at 0, 100000 and 300000, the first read
            // covers 0 to 100040; the third header would end at 300040, beyond 262144, and gets a
            // read of its own.
            for (std::size_t n = k + 1; n < order.size() && header_end(order[n]) - header <= kHeaderWindow; ++n) {
                end = std::max(end, header_end(order[n]));
            }
            window.resize(static_cast<std::size_t>(end - header));
            window_at = header;
            auto read = pread_full(file.fd, window.data(), window.size(), header);
            // A failed or short read shrinks the window to the bytes that arrived. Entries outside
            // it are skipped, and the next one in the order starts a new read.
            window.resize(read ? *read : 0);
            if (header_end(order[k]) > window_at + window.size()) continue;
        }
        const std::string_view local =
            std::string_view(window).substr(static_cast<std::size_t>(header - window_at), 30 + entry.name.size());
        const auto* l = reinterpret_cast<const unsigned char*>(local.data());
        if (get32(l) != kLocalSignature || get16(l + 26) != entry.name.size()) continue;
        if (local.substr(30) != entry.name) continue;
        // The lengths come from the local header because its extra field can differ in length from
        // the one in the central directory. With a header at 1000, a 10-byte name and 20 extra
        // bytes, the data starts at 1060. `usable` then requires the compressed data to end before
        // the central directory.
        entry.data_offset = header + 30 + get16(l + 26) + get16(l + 28);
        entry.usable = entry.data_offset <= cd_offset && entry.compressed_size <= cd_offset - entry.data_offset;
    }
    return entries;
}

namespace {

struct Inflater {
    // Negative window bits select raw deflate data, as zip stores it, without the zlib header and
    // checksum. `ok` keeps inflateEnd away from a stream that was never set up.
    Inflater() { ok = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (ok) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream stream{};
    bool ok = false;
};

// Feeds the entry's decompressed bytes to `sink` without checking them.
Result<void> stream_entry(int fd, const DirectoryEntry& entry, const ZipReader::Sink& sink) {
    if (!entry.usable || (entry.method != kMethodStored && entry.method != kMethodDeflate)) {
        return fail(AppError::zip(fmt::format("Unsupported entry: {}", entry.name)));
    }
    // Buffers fit the entry: most entries of a project are small, and a large
    // buffer costs more to set up than the entry does to read.
    const auto fitted = [](std::uint64_t size, std::size_t cap) {
        // The buffer is one byte larger than the data but stays between 64 and `cap` bytes: a size
        // of 100 gives 101, an empty entry 64, and 1 MiB of compressed input with kReadChunk gives
        // 65536.
        return static_cast<std::size_t>(std::clamp<std::uint64_t>(size + 1, 64, cap));
    };
    std::vector<char> input(fitted(entry.compressed_size, kReadChunk));
    std::uint64_t offset = entry.data_offset;
    std::uint64_t left = entry.compressed_size;
    if (entry.method == kMethodStored) {
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            auto got = pread_full(fd, input.data(), want, offset);
            if (!got) return fail(got.error());
            if (*got != want) return fail(AppError::zip("Premature end of file"));
            auto sent = sink(std::string_view(input.data(), want));
            if (!sent) return sent;
            offset += want;
            left -= want;
        }
        return {};
    }
    Inflater inflater;
    if (!inflater.ok) return fail(AppError::zip("Deflate decoder could not be created"));
    std::vector<char> output(fitted(entry.size, kReadChunk * 4));
    bool ended = false;
    while (!ended) {
        // New input is read only after inflate has used up the old, because next_in points into
        // the same buffer. If the data ends before the stream does, inflate can make no progress
        // and returns Z_BUF_ERROR, which ends the loop below as invalid data.
        if (inflater.stream.avail_in == 0 && left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, input.size()));
            auto got = pread_full(fd, input.data(), want, offset);
            if (!got) return fail(got.error());
            if (*got != want) return fail(AppError::zip("Premature end of file"));
            offset += want;
            left -= want;
            inflater.stream.next_in = reinterpret_cast<Bytef*>(input.data());
            inflater.stream.avail_in = static_cast<uInt>(want);
        }
        inflater.stream.next_out = reinterpret_cast<Bytef*>(output.data());
        inflater.stream.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&inflater.stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            ended = true;
        else if (rc != Z_OK)
            return fail(AppError::zip("Compressed data invalid"));
        const std::size_t produced = output.size() - inflater.stream.avail_out;
        if (produced > 0) {
            auto sent = sink(std::string_view(output.data(), produced));
            if (!sent) return sent;
        }
    }
    return {};
}

}  // namespace

// Adds the checks to stream_entry. Data longer than the directory states is refused before the
// surplus chunk reaches `sink`; a wrong CRC or a short length shows only at the end, so bytes
// already delivered count only if the call succeeds.
Result<void> read_entry_data(int fd, const DirectoryEntry& entry, const ZipReader::Sink& sink) {
    std::uint32_t crc = 0;
    std::uint64_t produced = 0;
    auto streamed = stream_entry(fd, entry, [&](std::string_view chunk) -> Result<void> {
        crc = crc32_of(chunk, crc);
        produced += chunk.size();
        if (produced > entry.size) return fail(AppError::io("Invalid checksum"));
        return sink(chunk);
    });
    if (!streamed) return streamed;
    if (crc != entry.crc || produced != entry.size) return fail(AppError::io("Invalid checksum"));
    return {};
}

// Compares while it decompresses, without holding the entry in memory. The sink reports the first
// difference as an error, which stops the reading early. Read errors and a bad CRC also give
// false, so false does not prove that the contents differ.
bool entry_data_equals(int fd, const DirectoryEntry& entry, std::string_view bytes) {
    if (entry.size != bytes.size()) return false;
    std::size_t at = 0;
    auto compared = read_entry_data(fd, entry, [&](std::string_view chunk) -> Result<void> {
        if (chunk.size() > bytes.size() - at || std::memcmp(chunk.data(), bytes.data() + at, chunk.size()) != 0) {
            return fail(AppError::io("differs"));
        }
        at += chunk.size();
        return {};
    });
    return compared && at == bytes.size();
}

// `crc` is the value over the bytes before these, 0 at the start: crc32_of(b, crc32_of(a, 0))
// equals the CRC of a followed by b. Empty input returns `crc` unchanged.
std::uint32_t crc32_of(std::string_view bytes, std::uint32_t crc) {
    // zlib takes at most 4 GiB per call.
    while (!bytes.empty()) {
        const std::size_t part = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = static_cast<std::uint32_t>(
            crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(part)));
        bytes.remove_prefix(part);
    }
    return crc;
}

// Gives the CRC of two adjoining pieces from their separate CRCs, without reading the bytes again.
// second_size is the uncompressed length of the second piece.
std::uint32_t crc32_join(std::uint32_t first, std::uint32_t second, std::uint64_t second_size) {
    return static_cast<std::uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(second_size)));
}

// Makes a piece of a raw deflate stream that can be joined to others. A piece with `last` false
// ends with a sync flush, on a byte boundary and without the end mark, so the next can follow
// directly. `dictionary` is the input just before this piece; the decoder has it in its window by
// then, so matches may point back into it. A deflate stream that cannot be set up ends the
// program.
std::string deflate_block(std::string_view input, std::string_view dictionary, bool last, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    if (!dictionary.empty()) {
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                             static_cast<uInt>(dictionary.size()));
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::size_t used = 0;
    while (true) {
        if (used == out.size()) out.resize(out.size() * 2);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(out.size() - used);
        const int rc = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        used = out.size() - stream.avail_out;
        // With Z_FINISH only Z_STREAM_END means that all is written. A sync flush is complete when
        // the input is used up and there is still room in the output; a full buffer is doubled at
        // the top of the loop and deflate called again.
        if (last ? rc == Z_STREAM_END : (stream.avail_in == 0 && stream.avail_out > 0)) break;
    }
    deflateEnd(&stream);
    out.resize(used);
    return out;
}

// Holds the open file, the write buffer and a record for each entry begun so far. The end of the
// archive is always flushed + buffer.size(), and offsets are taken from it, so bytes that go to
// the file past the buffer must be added to `flushed`.
struct ArchiveStream::State {
    struct Record {
        std::string name;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t compressed_size = 0;
        std::uint64_t header_offset = 0;
        std::uint64_t data_offset = 0;
        bool folder = false;
    };
    int fd = -1;
    std::filesystem::path path;
    std::uint16_t time_field = 0;
    std::uint16_t date_field = 0;
    std::string buffer;         // not yet written; starts at `flushed`
    std::uint64_t flushed = 0;  // bytes already in the file
    std::uint64_t handed = 0;   // bytes already handed to the disk
    std::vector<Record> records;
    bool open_file = false;
    bool local_zip64 = false;
    bool directory_written = false;
    std::uint64_t data_start = 0;

    // Closes the file without writing the buffer. A stream dropped before write_directory() leaves
    // a file with no central directory.
    ~State() {
        if (fd >= 0) ::close(fd);
    }
    std::uint64_t position() const { return flushed + buffer.size(); }

    Result<void> flush() {
        std::string_view rest = buffer;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno))));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        flushed += buffer.size();
        buffer.clear();
        write_behind();
        return {};
    }
    // Starts writing what is in the file to disk without waiting, so the
    // flush at the end waits only for the last few MiB.
    void write_behind() {
        if (flushed - handed < kWriteBehind) return;
        (void)::sync_file_range(fd, static_cast<off_t>(handed), static_cast<off_t>(flushed - handed),
                                SYNC_FILE_RANGE_WRITE);
        handed = flushed;
    }
    // Keeps the buffer at no more than 256 KiB. With 200000 bytes held and 100000 added, the
    // 200000 are written first and the new bytes wait in the buffer. Pieces that do not fit even
    // an empty buffer are written out at once.
    Result<void> append(std::string_view bytes) {
        if (buffer.size() + bytes.size() > kWriteBuffer) {
            auto done = flush();
            if (!done) return done;
            if (bytes.size() >= kWriteBuffer) {
                buffer.assign(bytes);
                return flush();
            }
        }
        buffer.append(bytes);
        return {};
    }
    // Rewrites bytes already appended at `offset`, in the buffer or the file.
    Result<void> patch(std::uint64_t offset, const std::string& bytes) {
        // A header lies entirely on one side: it was added by a single append(), and flush()
        // always empties the whole buffer. Testing the start offset is therefore enough to choose
        // between memory and file.
        if (offset >= flushed) {
            std::memcpy(buffer.data() + (offset - flushed), bytes.data(), bytes.size());
            return {};
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            // pwrite leaves the file position alone, so the next flush() still writes at the end
            // of the archive and not after the patched header.
            const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno))));
            }
            done += static_cast<std::size_t>(n);
        }
        return {};
    }

    // The length depends only on the name and on zip64: 30 bytes plus the name, and 20 more for
    // the Zip64 field. begin_file writes it with zero CRC and sizes, and end_file can later put
    // the finished header over it byte for byte.
    std::string local_header(const Record& r, bool zip64) const {
        std::string out;
        put32(out, kLocalSignature);
        put16(out, zip64 ? 45 : 20);
        put16(out, plain_ascii(r.name) ? 0 : kFlagUtf8);
        put16(out, r.method);
        put16(out, time_field);
        put16(out, date_field);
        put32(out, r.crc);
        put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(r.compressed_size));
        put32(out, zip64 ? kMax32 : static_cast<std::uint32_t>(r.size));
        put16(out, static_cast<std::uint16_t>(r.name.size()));
        put16(out, zip64 ? 20 : 0);
        out += r.name;
        if (zip64) {
            put16(out, kZip64Extra);
            put16(out, 16);
            put64(out, r.size);
            put64(out, r.compressed_size);
        }
        return out;
    }
};

// The constructors, assignment and destructor are defined here because unique_ptr needs the
// complete State to destroy it.
ArchiveStream::ArchiveStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ArchiveStream::ArchiveStream(ArchiveStream&&) noexcept = default;
ArchiveStream& ArchiveStream::operator=(ArchiveStream&&) noexcept = default;
ArchiveStream::~ArchiveStream() = default;

Result<ArchiveStream> ArchiveStream::create(const std::filesystem::path& path, std::time_t entry_time) {
    auto state = std::make_unique<State>();
    state->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (state->fd < 0) {
        return fail(AppError::io(fmt::format("cannot create {}: {}", path.string(), std::strerror(errno))));
    }
    state->path = path;
    dos_time(entry_time, state->time_field, state->date_field);
    state->buffer.reserve(kWriteBuffer);
    return ArchiveStream(std::move(state));
}

Result<void> ArchiveStream::add_folder(const std::string& name) {
    State& s = *state_;
    if (s.open_file) return fail(AppError::zip("an entry is still open"));
    State::Record record{.name = name, .header_offset = s.position(), .folder = true};
    auto added = s.append(s.local_header(record, false));
    if (!added) return added;
    record.data_offset = s.position();
    s.records.push_back(std::move(record));
    return {};
}

Result<void> ArchiveStream::begin_file(const std::string& name, std::uint16_t method, std::uint64_t size_hint) {
    State& s = *state_;
    if (s.open_file) return fail(AppError::zip("an entry is still open"));
    State::Record record{.name = name, .method = method, .header_offset = s.position()};
    // The choice is made before the real sizes are known and kept until end_file, since switching
    // later would change the header's length and overwrite data. A hint below 0xF0000000 leaves
    // 268435455 bytes of growth before the 32-bit fields are full.
    s.local_zip64 = size_hint >= kZip64LocalFrom;
    auto added = s.append(s.local_header(record, s.local_zip64));
    if (!added) return added;
    // Taken after the header is appended; end_file gets the compressed size as the distance from
    // here to the current end of the archive.
    s.data_start = s.position();
    record.data_offset = s.data_start;
    s.records.push_back(std::move(record));
    s.open_file = true;
    return {};
}

// Takes bytes already compressed with the method given to begin_file. It counts no CRC and no
// size; the caller keeps these for the uncompressed data and hands them to end_file.
Result<void> ArchiveStream::write_data(std::string_view compressed) { return state_->append(compressed); }

Result<void> ArchiveStream::copy_data(int fd, std::uint64_t offset, std::uint64_t length) {
    State& s = *state_;
    auto source = static_cast<off_t>(offset);
    // Small pieces go through the buffer; large ones from file to file in the kernel.
    if (length > kReadChunk * 4) {
        // The kernel copies to the current position of the output file, so everything in the
        // buffer has to be written first, or the copied data would land before it.
        auto flushed = s.flush();
        if (!flushed) return flushed;
    }
    while (length > kReadChunk * 4) {
        // The call advances `source` and the position of the output file itself, so only `length`
        // and `flushed` are adjusted here. When it fails or copies nothing, the loop below carries
        // on from the place reached.
        const ssize_t n = ::copy_file_range(fd, &source, s.fd, nullptr, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length -= static_cast<std::uint64_t>(n);
        s.flushed += static_cast<std::uint64_t>(n);
        s.write_behind();
    }
    // Where the kernel cannot copy between these files, through memory.
    std::vector<char> chunk(kReadChunk);
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
        auto got = pread_full(fd, chunk.data(), want, static_cast<std::uint64_t>(source));
        if (!got) return fail(got.error());
        if (*got != want) return fail(AppError::io("the earlier project file ended early"));
        auto added = s.append(std::string_view(chunk.data(), want));
        if (!added) return added;
        source += static_cast<off_t>(want);
        length -= want;
    }
    return {};
}

Result<void> ArchiveStream::end_file(std::uint32_t crc, std::uint64_t size) {
    State& s = *state_;
    if (!s.open_file) return fail(AppError::zip("no entry is open"));
    State::Record& record = s.records.back();
    record.crc = crc;
    record.size = size;
    record.compressed_size = s.position() - s.data_start;
    // The 32-bit fields cannot hold these sizes and the header has no room for Zip64 ones.
    // open_file stays set after this error, so no further entry and no directory can be written.
    if (!s.local_zip64 && (record.size >= kMax32 || record.compressed_size >= kMax32)) {
        return fail(AppError::zip(fmt::format("{} grew too large while it was packed", record.name)));
    }
    s.open_file = false;
    return s.patch(record.header_offset, s.local_header(record, s.local_zip64));
}

// Gives the same kind of list as read_directory, but from memory, with the data offsets already
// known. The data of the last entries may still be in the buffer; it can be read from the file
// only after write_directory() has flushed it.
std::vector<DirectoryEntry> ArchiveStream::directory() const {
    std::vector<DirectoryEntry> out;
    out.reserve(state_->records.size());
    for (const State::Record& r : state_->records) {
        DirectoryEntry entry;
        entry.name = r.name;
        entry.flags = plain_ascii(r.name) ? 0 : kFlagUtf8;
        entry.method = r.method;
        entry.crc = r.crc;
        entry.size = r.size;
        entry.compressed_size = r.compressed_size;
        entry.data_offset = r.data_offset;
        entry.usable = true;
        entry.unix_mode = r.folder ? kFolderMode : kFileMode;
        out.push_back(std::move(entry));
    }
    return out;
}

Result<void> ArchiveStream::write_directory() {
    State& s = *state_;
    if (s.open_file) return fail(AppError::zip("an entry is still open"));
    // finish() calls this again after a caller has already done so, and the directory must not be
    // written twice. No entry may be added after the first successful call, as the directory would
    // not list it.
    if (s.directory_written) return {};
    const std::uint64_t cd_offset = s.position();
    for (const State::Record& r : s.records) {
        std::string extra;
        const bool big_size = r.size >= kMax32;
        const bool big_compressed = r.compressed_size >= kMax32;
        const bool big_offset = r.header_offset >= kMax32;
        if (big_size || big_compressed || big_offset) {
            put16(extra, kZip64Extra);
            // Only the values that do not fit are stored, in the order size, compressed size,
            // offset, as read_directory takes them. A size of 5 GiB with a compressed size of 3
            // GiB and a low offset gives one value, so a length of 8.
            put16(extra, static_cast<std::uint16_t>(8 * (big_size + big_compressed + big_offset)));
            if (big_size) put64(extra, r.size);
            if (big_compressed) put64(extra, r.compressed_size);
            if (big_offset) put64(extra, r.header_offset);
        }
        const std::uint32_t mode = r.folder ? kFolderMode : kFileMode;
        std::string out;
        put32(out, kCentralSignature);
        put16(out, static_cast<std::uint16_t>((3 << 8) | (extra.empty() ? 20 : 45)));
        put16(out, extra.empty() ? 20 : 45);
        put16(out, plain_ascii(r.name) ? 0 : kFlagUtf8);
        put16(out, r.method);
        put16(out, s.time_field);
        put16(out, s.date_field);
        put32(out, r.crc);
        // The fixed fields have the compressed size before the size, the other way round from the
        // Zip64 extra field above.
        put32(out, big_compressed ? kMax32 : static_cast<std::uint32_t>(r.compressed_size));
        put32(out, big_size ? kMax32 : static_cast<std::uint32_t>(r.size));
        put16(out, static_cast<std::uint16_t>(r.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, (mode << 16) | (r.folder ? kMsDosDirectoryBit : 0));
        put32(out, big_offset ? kMax32 : static_cast<std::uint32_t>(r.header_offset));
        out += r.name;
        out += extra;
        auto added = s.append(out);
        if (!added) return added;
    }
    const std::uint64_t cd_size = s.position() - cd_offset;
    const std::uint64_t count = s.records.size();
    std::string end;
    if (count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32) {
        const std::uint64_t end64_offset = s.position();
        put32(end, kEnd64Signature);
        // The length leaves out the signature and this field itself: 56 - 12 = 44.
        put64(end, 44);
        put16(end, (3 << 8) | 45);
        put16(end, 45);
        put32(end, 0);
        put32(end, 0);
        put64(end, count);
        put64(end, count);
        put64(end, cd_size);
        put64(end, cd_offset);
        // The locator takes 20 bytes and must directly precede the end record, as readers look for
        // it there. It holds the offset of the Zip64 end record, noted before anything was added
        // to `end`.
        put32(end, kEnd64LocatorSignature);
        put32(end, 0);
        put64(end, end64_offset);
        put32(end, 1);
    }
    put32(end, kEndSignature);
    put16(end, 0);
    put16(end, 0);
    // Values too large for their fields are written as all ones, which sends the reader to the
    // Zip64 record: 70000 entries appear here as 65535.
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    put16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kMax32)));
    put32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kMax32)));
    put16(end, 0);
    auto added = s.append(end);
    if (!added) return added;
    auto flushed = s.flush();
    if (!flushed) return flushed;
    s.directory_written = true;
    return {};
}

// Writes the directory if that has not been done, then waits until the data is on disk, then
// closes. It can succeed only once, since the descriptor is gone afterwards and fsync fails on -1.
Result<void> ArchiveStream::finish() {
    State& s = *state_;
    if (auto written = write_directory(); !written) return written;
    if (::fsync(s.fd) != 0) {
        return fail(AppError::io(fmt::format("cannot flush {}: {}", s.path.string(), std::strerror(errno))));
    }
    if (::close(s.fd) != 0) {
        // The descriptor counts as closed even when close reports an error. Setting it to -1 keeps
        // ~State from closing a number that may have been given out again.
        s.fd = -1;
        return fail(AppError::io(fmt::format("cannot close {}: {}", s.path.string(), std::strerror(errno))));
    }
    s.fd = -1;
    return {};
}

}  // namespace tolvan::zip
