#pragma once
// The pack stamps: what the last save of a working folder into a project file
// found, for each entry the file's identity and times then and its CRC-32.
// While the project file is still the one that save wrote, a file whose
// identity and times are unchanged holds the same bytes and is copied without
// being read. Internal to the store.

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/parallel_deflate.hpp"
#include "util/zip.hpp"

namespace tolvan::store::pack_stamps {

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

FileStamp stamp_of(const struct stat& info);
bool operator==(const FileStamp& a, const FileStamp& b);

// The current time, in the nanoseconds of stamp times.
std::int64_t now_ns();

// A file's times move only at the file system's clock ticks, so a change
// soon after a read may leave them as they were. A stamp is kept only for a
// file whose times lie clearly before the read: 0.1 s where the file system
// keeps sub-second times, 2 s where it keeps whole seconds. A file changed
// within that window is read again at the next save.
bool settled(const struct stat& info, std::int64_t read_at);

// Files of the version history that are named by the hash of their content
// and never rewritten: loose objects and pack files.
bool named_by_content(std::string_view name);

struct Remembered {
    FileStamp stamp;
    std::uint32_t crc = 0;
};

struct PackMemory {
    FileStamp archive;
    std::unordered_map<std::string, Remembered> files;
    // The database's snapshot as it was deflated, held in memory.
    std::shared_ptr<const parallel_deflate::DeflatedImage> database;
    // The directory of the file the save wrote.
    std::vector<zip::DirectoryEntry> directory;
};

class PackMemories {
public:
    // The memory of the last save of `working_dir` into the file open at `fd`,
    // or nothing when that file is not the one the save wrote.
    std::shared_ptr<const PackMemory> find(const std::string& key, int fd) {
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) return nullptr;
        std::lock_guard lock(mutex_);
        auto it = memories_.find(key);
        if (it == memories_.end() || !(it->second->archive == stamp_of(info))) return nullptr;
        return it->second;
    }
    // Keeps `memory` (or forgets the key, given nothing); answers the memory it replaced.
    std::shared_ptr<const PackMemory> keep(const std::string& key, std::shared_ptr<const PackMemory> memory) {
        std::lock_guard lock(mutex_);
        const auto it = memories_.find(key);
        std::shared_ptr<const PackMemory> replaced;
        if (it != memories_.end()) {
            replaced = std::move(it->second);
            if (memory) {
                it->second = std::move(memory);
            } else {
                memories_.erase(it);
            }
        } else if (memory) {
            memories_.emplace(key, std::move(memory));
        }
        return replaced;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PackMemory>> memories_;
};

// The memories of this process, by working folder and project file.
PackMemories& pack_memories();

}  // namespace tolvan::store::pack_stamps
