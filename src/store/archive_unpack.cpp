// Unpacking a project file: bounded before and while writing, nothing written
// outside the destination or through a symbolic link, the files written on
// the runtime's pool.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "shell/parallel.hpp"
#include "store/archive.hpp"
#include "store/archive_files.hpp"
#include "store/manifest.hpp"
#include "util/zip.hpp"

namespace tolvan::store {
namespace fs = std::filesystem;

namespace {

using namespace archive_files;

// Limits of what one project file may unpack to.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;
constexpr std::uint64_t kMaxUnpackedBytes = 8ull << 30;
constexpr std::uint64_t kMaxUnpackRatio = 1000;

// Folders below a root, each opened from its parent without following a
// symbolic link, so nothing found through one can lie outside the root. The
// folder last asked for stays open: an archive lists a folder's files
// together.
class FolderCursor {
public:
    explicit FolderCursor(const fs::path& root)
        : root_(root.empty() ? -1 : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          root_error_(root.empty() ? ENOENT : errno) {}

    // The folder's descriptor; -1 (errno set) when it cannot be opened or a
    // symbolic link lies on the way. Only a folder that opened is kept, so
    // every failure sets errno afresh.
    int at(const fs::path& relative_folder) {
        if (current_ && *current_ == relative_folder) return folder_.get();
        current_.reset();
        folder_.reset(-1);
        if (root_.get() < 0) {
            errno = root_error_;
            return -1;
        }
        const int fd = open_folder_beneath(root_.get(), relative_folder);
        if (fd < 0) return -1;
        folder_.reset(fd);
        current_ = relative_folder;
        return fd;
    }

private:
    Fd root_;
    int root_error_;
    Fd folder_{-1};
    std::optional<fs::path> current_;
};

// The archive-relative path of an entry name, or nothing when the name could
// reach outside the destination.
std::optional<fs::path> safe_relative(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/') return std::nullopt;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
    fs::path out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        const std::string part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") out /= part;
        start = slash + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The destination's folders, each made once below its parent's descriptor
// and opened without following a symbolic link, so nothing written into one
// can land outside the destination. The first few hundred stay open for the
// files written into them; the rest are reopened by path when needed.
class Folders {
public:
    enum class Refusal { None, BehindLink, NameTooLong };

    explicit Folders(const fs::path& root)
        : root_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), root_path_(root) {}

    bool opened() const { return root_.get() >= 0; }

    // The index of the folder `relative` (empty: the destination itself),
    // made with every folder above it when missing. Nothing, with `refusal`
    // set, when a symbolic link or an over-long name lies on the way; an
    // error for anything else that stops the folder being made.
    Result<std::optional<std::size_t>> make(const fs::path& relative, Refusal& refusal) {
        refusal = Refusal::None;
        if (auto known = index_.find(relative.native()); known != index_.end()) return known->second;
        if (relative.empty()) return std::optional<std::size_t>(add(relative, root_.get(), false));
        auto parent = make(relative.parent_path(), refusal);
        if (!parent || !*parent) return parent;
        Fd opened_parent(-1);
        int parent_fd = fd(**parent);
        if (parent_fd < 0) {
            FolderCursor cursor(root_path_);
            parent_fd = ::fcntl(cursor.at(relative.parent_path()), F_DUPFD_CLOEXEC, 0);
            if (parent_fd < 0) return fail(errno_error("cannot open", root_path_ / relative.parent_path()));
            opened_parent.reset(parent_fd);
        }
        const fs::path name = relative.filename();
        if (::mkdirat(parent_fd, name.c_str(), 0777) != 0 && errno != EEXIST) {
            if (errno == ENAMETOOLONG) {
                refusal = Refusal::NameTooLong;
                return std::optional<std::size_t>();
            }
            return fail(errno_error("cannot create", root_path_ / relative));
        }
        const int folder = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) {
            struct stat info {};
            if (errno == ELOOP ||
                (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))) {
                refusal = Refusal::BehindLink;
                return std::optional<std::size_t>();
            }
            errno = ENOTDIR;
            return fail(errno_error("cannot create", root_path_ / relative));
        }
        return std::optional<std::size_t>(add(relative, folder, true));
    }

    // The descriptor of a folder made here, or -1 when it was not kept open.
    int fd(std::size_t index) const { return entries_[index].fd; }

    ~Folders() {
        for (const Entry& entry : entries_) {
            if (entry.owned && entry.fd >= 0) ::close(entry.fd);
        }
    }
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

private:
    // Enough for a project's folders (a version history has 256 object
    // folders) while leaving the process descriptors to spare.
    static constexpr std::size_t kKeptOpen = 512;

    struct Entry {
        int fd;
        bool owned;
    };

    std::size_t add(const fs::path& relative, int fd, bool owned) {
        if (owned && kept_ >= kKeptOpen) {
            ::close(fd);
            fd = -1;
        } else if (owned) {
            ++kept_;
        }
        entries_.push_back({fd, owned});
        index_.emplace(relative.native(), entries_.size() - 1);
        return entries_.size() - 1;
    }

    Fd root_;
    fs::path root_path_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t kept_ = 0;
};

}  // namespace

Result<void> unpack_archive(const fs::path& project_file, const fs::path& destination, const fs::path& reuse,
                            const std::vector<zip::DirectoryEntry>* given, std::string_view first,
                            const std::function<void()>& after_first) {
    std::error_code ec;
    if (!path_exists(project_file)) return fail(AppError::not_found(path_text(project_file)));
    fs::create_directories(destination, ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", path_text(destination), ec.message())));

    // Where each entry's data lies, so entries can be read on several
    // threads. An archive whose entries are all stored or Deflate and lie
    // where its directory says is listed from that directory alone; any
    // other goes through libzip, which also reads the other methods.
    std::vector<zip::DirectoryEntry> listed;
    if (given == nullptr) {
        if (auto read = zip::read_directory(project_file)) listed = std::move(*read);
    }
    std::span<const zip::DirectoryEntry> directory = given != nullptr ? *given : listed;
    const bool direct = !directory.empty() && std::all_of(directory.begin(), directory.end(), [](const auto& d) {
        return d.usable && (d.method == zip::kMethodStored || d.method == zip::kMethodDeflate);
    });
    std::optional<zip::ZipReader> reader;
    if (!direct) {
        auto opened = zip::ZipReader::open(project_file);
        if (!opened) return fail(opened.error());
        reader.emplace(std::move(*opened));
        if (directory.size() != reader->entry_count()) directory = {};
    }
    const std::uint64_t count = direct ? directory.size() : reader->entry_count();

    // A project file comes from outside: what it may unpack to is bounded
    // before anything is written, by the sizes it declares, and again while
    // writing, by the bytes that really come out.
    const std::uint64_t file_size = fs::file_size(project_file, ec);
    const std::uint64_t ratio_cap = ec ? 0 : file_size * kMaxUnpackRatio;
    const std::uint64_t free_space = fs::space(destination, ec).available;
    const std::uint64_t budget = std::min({kMaxUnpackedBytes, ratio_cap, ec ? kMaxUnpackedBytes : free_space});
    auto too_large = [&](std::uint64_t total) {
        if (total > kMaxUnpackedBytes) return AppError::invalid("The project file unpacks to more than 8 GiB.");
        if (total > ratio_cap) {
            return AppError::invalid("The project file unpacks to more than 1,000 times its own size.");
        }
        return AppError::invalid(
            fmt::format("There is not enough free space to open this project: it needs {} MB.", total >> 20));
    };
    auto manifest_too_large = [] {
        return AppError::invalid("The project file's workspace.json is larger than 1 MiB.");
    };
    std::vector<zip::EntryInfo> infos;
    infos.reserve(count);
    std::uint64_t declared = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        Result<zip::EntryInfo> entry = zip::EntryInfo{};
        if (direct) {
            const zip::DirectoryEntry& d = directory[i];
            entry->name = d.name;
            entry->is_symlink = (d.unix_mode & S_IFMT) == S_IFLNK;
            entry->size = d.size;
            entry->method = d.method;
        } else {
            entry = reader->entry(i);
            if (!entry) return fail(entry.error());
        }
        if (entry->name == "workspace.json" && entry->size > kMaxManifestBytes) return fail(manifest_too_large());
        declared += entry->size;
        if (declared > budget) return fail(too_large(declared));
        infos.push_back(std::move(*entry));
    }
    // Folders are made here, in order, each once; the files, which are
    // independent of each other, are written afterwards into the folders
    // opened here.
    struct Job {
        std::uint64_t index;
        fs::path relative;
        fs::path target;
        std::size_t folder;
    };
    std::vector<Job> jobs;
    std::unordered_map<std::string, std::size_t> job_of_target;
    Folders folders(destination);
    if (!folders.opened()) return fail(errno_error("cannot open", destination));
    for (std::uint64_t i = 0; i < count; ++i) {
        const zip::EntryInfo& entry = infos[i];
        // The line of saves belongs to the file; the folder's record keeps it.
        if (entry.name == ".git_marker" || entry.name == ".tolvan_saves") continue;
        auto relative = safe_relative(entry.name);
        if (!relative) {
            archive_log()->warn("Skipping archive entry outside the project: {}", entry.name);
            continue;
        }
        if (entry.is_symlink) {
            archive_log()->warn("Skipping symbolic-link entry: {}", entry.name);
            continue;
        }
        const fs::path target = destination / *relative;
        const char last = entry.name.back();
        const bool is_folder = last == '/' || last == '\\';
        const fs::path folder_relative = is_folder ? *relative : relative->parent_path();
        // The file's own name is checked where it is written.
        Folders::Refusal refusal{};
        auto folder = folders.make(folder_relative, refusal);
        if (!folder) return fail(folder.error());
        if (refusal == Folders::Refusal::BehindLink) {
            archive_log()->warn("Skipping archive entry behind a symbolic link: {}", entry.name);
            continue;
        }
        if (refusal == Folders::Refusal::NameTooLong) {
            archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}", entry.name);
            continue;
        }
        if (is_folder) continue;
        // A name given twice ends with the later entry, as in a sequential extraction.
        auto [at, fresh] = job_of_target.try_emplace(target.native(), jobs.size());
        if (fresh) {
            jobs.push_back({i, std::move(*relative), target, **folder});
        } else {
            jobs[at->second] = {i, std::move(*relative), target, **folder};
        }
    }

    Fd archive(::open(project_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (archive.get() < 0) return fail(errno_error("cannot open", project_file));
    std::atomic<std::uint64_t> written{0};
    auto fast = [&](const Job& job) {
        if (job.index >= directory.size()) return false;
        const zip::DirectoryEntry& d = directory[job.index];
        return d.usable && (d.method == zip::kMethodStored || d.method == zip::kMethodDeflate) &&
               d.name == infos[job.index].name;
    };
    // The destination folder of a file: the one made above, or, when that
    // was not kept open, reopened through `into`.
    auto folder_of = [&](const Job& job, FolderCursor& into) {
        const int fd = folders.fd(job.folder);
        return fd >= 0 ? fd : into.at(job.relative.parent_path());
    };
    // A file of the earlier working directory that already holds the entry's
    // bytes is linked instead of written again. Files are found by name in
    // folders opened once (`from` below `reuse`).
    auto reused = [&](const Job& job, FolderCursor& from, FolderCursor& into) {
        if (reuse.empty() || !fast(job)) return false;
        const zip::DirectoryEntry& d = directory[job.index];
        const fs::path folder = job.relative.parent_path();
        const int source_folder = from.at(folder);
        if (source_folder < 0) return false;
        const std::string name = job.relative.filename().native();
        Fd fd(::openat(source_folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            static_cast<std::uint64_t>(info.st_size) != d.size) {
            return false;
        }
        std::uint32_t crc = 0;
        std::uint64_t seen = 0;
        auto read = read_chunks(fd.get(), reuse / job.relative, d.size, [&](std::string_view chunk) -> Result<void> {
            crc = zip::crc32_of(chunk, crc);
            seen += chunk.size();
            return {};
        });
        if (!read || seen != d.size || crc != d.crc) return false;
        const int target_folder = folder_of(job, into);
        if (target_folder < 0 || ::linkat(source_folder, name.c_str(), target_folder, name.c_str(), 0) != 0) {
            return false;
        }
        written += d.size;
        return true;
    };
    auto extract = [&](const Job& job, const zip::ZipReader* via, FolderCursor& into) -> Result<void> {
        const std::string& name = infos[job.index].name;
        const int folder = folder_of(job, into);
        // A name already there as a symbolic link (or a folder turned into
        // one) is never written through.
        const auto behind_link = [&] {
            archive_log()->warn("Skipping archive entry behind a symbolic link: {}", name);
            return Result<void>{};
        };
        if (folder < 0 && errno == ELOOP) return behind_link();
        if (folder < 0) return fail(errno_error("cannot create", job.target));
        Fd fd(::openat(folder, job.relative.filename().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0666));
        if (fd.get() < 0 && errno == ELOOP) return behind_link();
        if (fd.get() < 0 && errno == ENAMETOOLONG) {
            archive_log()->warn("Skipping archive entry whose name is too long for the file system: {}", name);
            return {};
        }
        if (fd.get() < 0) return fail(errno_error("cannot create", job.target));
        const bool manifest = job.relative == "workspace.json";
        std::uint64_t entry_bytes = 0;
        auto sink = [&](std::string_view chunk) -> Result<void> {
            entry_bytes += chunk.size();
            const std::uint64_t total = written += chunk.size();
            if (manifest && entry_bytes > kMaxManifestBytes) return fail(manifest_too_large());
            if (total > budget) return fail(too_large(total));
            return write_all(fd.get(), chunk, job.target);
        };
        if (via != nullptr) return via->read(job.index, sink);
        return zip::read_entry_data(archive.get(), directory[job.index], sink);
    };

    std::optional<std::size_t> written_first;
    if (!first.empty()) {
        const auto named =
            std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.relative == first; });
        if (named != jobs.end() && fast(*named)) {
            FolderCursor from(reuse);
            FolderCursor into(destination);
            if (!reused(*named, from, into)) {
                if (auto done = extract(*named, nullptr, into); !done) return done;
            }
            written_first = static_cast<std::size_t>(named - jobs.begin());
            if (after_first) after_first();
        }
    }
    std::vector<std::optional<AppError>> failures(jobs.size());
    std::atomic<std::size_t> next{0};
    run_on_pool(std::min(jobs.size(), pool_threads()), [&] {
        FolderCursor from(reuse);
        FolderCursor into(destination);
        for (std::size_t j = next++; j < jobs.size(); j = next++) {
            if (j == written_first || !fast(jobs[j]) || reused(jobs[j], from, into)) continue;
            if (auto done = extract(jobs[j], nullptr, into); !done) failures[j] = done.error();
        }
    });
    FolderCursor into(destination);
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (failures[j]) return fail(std::move(*failures[j]));
        if (fast(jobs[j])) continue;
        if (!reader) return fail(AppError::zip(fmt::format("Unsupported entry: {}", infos[jobs[j].index].name)));
        if (auto done = extract(jobs[j], &*reader, into); !done) return done;
    }
    return {};
}

}  // namespace tolvan::store
