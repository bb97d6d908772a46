#include "util/zip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tolvan::zip {
namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kMsDosDirectoryBit = 0x10;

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
    if (utc.tm_year < 80) {
        utc = std::tm{};
        utc.tm_year = 80;
        utc.tm_mday = 1;
    }
    time_field = static_cast<std::uint16_t>((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    date_field = static_cast<std::uint16_t>(((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
}

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileCloser>;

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
        ZSTD_inBuffer in{input.data(), input.size(), 0};
        std::array<char, kChunk> out_data{};
        // Loop until the input is used and the decoder holds nothing back.
        while (true) {
            ZSTD_outBuffer out{out_data.data(), out_data.size(), 0};
            const std::size_t rc = ZSTD_decompressStream(ctx_, &out, &in);
            if (ZSTD_isError(rc)) return fail(AppError::zip(fmt::format("Zstandard data: {}", ZSTD_getErrorName(rc))));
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
            const std::size_t produced = out_data.size() - stream_.avail_out;
            if (produced > 0) {
                auto sent = emit(std::string_view(reinterpret_cast<const char*>(out_data.data()), produced));
                if (!sent) return sent;
            }
            if (rc == LZMA_STREAM_END) return {};
            if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return fail(AppError::zip("XZ data is damaged"));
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
            feed->fd = -1;
            return 0;
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) {
                zip_error_set(&feed->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            auto* out = static_cast<zip_stat_t*>(data);
            zip_stat_init(out);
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

void ArchiveCloser::operator()(::zip* archive) const { zip_discard(archive); }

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
    const std::string& held = buffers_.emplace_back(std::move(data));
    zip_source_t* source = zip_source_buffer(archive_.get(), held.data(), held.size(), 0);
    if (source == nullptr) return fail(AppError::zip(zip_strerror(archive_.get())));
    return add_source(name, source);
}

Result<void> ZipWriter::add_file_from_path(const std::string& name, const std::filesystem::path& path) {
    {
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (probe < 0)
            return fail(AppError::io(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno))));
        ::close(probe);
    }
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
    if (archive == nullptr) return fail(AppError::zip("archive already finished"));
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        return fail(AppError::zip(std::move(text)));
    }
    buffers_.clear();
    return {};
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
    int code = 0;
    ::zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) return fail(AppError::zip(error_text(code)));
    return ZipReader(ArchiveHandle(archive));
}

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
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
        info.is_symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
    }
    return info;
}

Result<void> ZipReader::read(std::uint64_t index, const Sink& sink) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) return fail(AppError::zip(zip_strerror(archive_.get())));
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        return fail(AppError::zip(fmt::format("Encrypted entry: {}", stat.name)));
    }
    const std::uint16_t method = (stat.valid & ZIP_STAT_COMP_METHOD) ? stat.comp_method : 0;

    std::unique_ptr<RawDecoder> decoder;
    if (method == kMethodZstd) decoder = std::make_unique<ZstdDecoder>();
    if (method == kMethodXz && !zip_compression_method_supported(ZIP_CM_XZ, 0)) decoder = std::make_unique<XzDecoder>();

    FileHandle file(zip_fopen_index(archive_.get(), index, decoder ? ZIP_FL_COMPRESSED : 0));
    if (!file) return fail(AppError::zip(zip_strerror(archive_.get())));

    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t produced = 0;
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

}  // namespace tolvan::zip
