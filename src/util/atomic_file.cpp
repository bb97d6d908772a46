#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "util/random.hpp"

namespace tolvan {
namespace fs = std::filesystem;
namespace {

AppError errno_error() { return AppError::io(std::system_category().message(errno)); }

// Closes the descriptor and removes the temporary file unless committed.
class TempFile {
public:
    explicit TempFile(fs::path path, unsigned mode = 0666) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool ok() const { return fd_ >= 0; }

    Result<void> write(const char* data, std::size_t size) {
        while (size > 0) {
            const auto written = ::write(fd_, data, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error());
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return {};
    }

    Result<void> commit(const fs::path& target) {
        if (::fsync(fd_) != 0) return fail(errno_error());
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(errno_error());
        std::error_code ec;
        fs::rename(path_, target, ec);
        if (ec) return fail(AppError::io(ec.message()));
        committed_ = true;
        sync_folder(target.parent_path());
        return {};
    }

private:
    // Makes the rename itself durable; a failure here loses nothing already written.
    static void sync_folder(const fs::path& folder) {
        const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

fs::path temporary_sibling(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + "." + random_hex(6) + ".tmp");
}

Result<void> write_file_atomic(const fs::path& target, std::string_view content) {
    return write_file_atomic(target, content, 0666);
}

Result<void> write_file_atomic(const fs::path& target, std::string_view content, unsigned mode) {
    TempFile temp(temporary_sibling(target), mode);
    if (!temp.ok()) return fail(errno_error());
    if (auto written = temp.write(content.data(), content.size()); !written) return written;
    return temp.commit(target);
}

Result<void> copy_file_atomic(const fs::path& source, const fs::path& target) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(errno_error());
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};

    TempFile temp(temporary_sibling(target));
    if (!temp.ok()) return fail(errno_error());
    char buffer[1 << 16];
    for (;;) {
        const auto got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error());
        }
        if (got == 0) break;
        if (auto written = temp.write(buffer, static_cast<std::size_t>(got)); !written) return written;
    }
    return temp.commit(target);
}

}  // namespace tolvan
