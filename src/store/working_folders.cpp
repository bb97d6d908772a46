#include "store/working_folders.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "shell/parallel.hpp"
#include "store/file_batch.hpp"
#include "store/lifecycle_steps.hpp"
#include "store/reading_connections.hpp"
#include "store/sync_record.hpp"
#include "util/uuid.hpp"

namespace tolvan::store::working_folders {
namespace fs = std::filesystem;
using namespace lifecycle_steps;

namespace {

// Removes replaced working folders on the runtime's pool: their content is
// already out of every project's way, and deleting a few thousand small files
// need not hold up the open. The runtime's shutdown stops the removal between
// two entries; what is left is taken up again by the next open.
class Discarder {
public:
    void discard(const fs::path& folder) {
        const fs::path aside = folder.parent_path() / (std::string(kDiscardedPrefix) + new_uuid());
        std::error_code ec;
        fs::rename(folder, aside, ec);
        drop_reading_connections(folder);
        if (ec) {
            (void)remove_tree(folder);
            return;
        }
        remove_in_background(aside);
    }
    void take_up_leftovers(const fs::path& projects) {
        std::error_code ec;
        for (fs::directory_iterator it(projects, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(kDiscardedPrefix)) remove_in_background(it->path());
        }
    }

private:
    void remove_in_background(const fs::path& folder) {
        {
            std::lock_guard lock(mutex_);
            if (std::find(queue_.begin(), queue_.end(), folder) != queue_.end() || folder == current_) return;
            queue_.push_back(folder);
            if (working_) return;
            working_ = true;
        }
        run_in_background([this](const std::atomic<bool>& stopping) { work(stopping); });
    }

    void work(const std::atomic<bool>& stopping) {
        std::unique_lock lock(mutex_);
        while (!queue_.empty() && !stopping) {
            current_ = queue_.front();
            queue_.pop_front();
            lock.unlock();
            remove_unless_stopped(current_, stopping);
            lock.lock();
            current_.clear();
        }
        queue_.clear();
        working_ = false;
    }

    static void remove_unless_stopped(const fs::path& folder, const std::atomic<bool>& stopping) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end && !stopping; it.increment(ec)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
        if (!stopping) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    }

    std::mutex mutex_;
    std::deque<fs::path> queue_;
    fs::path current_;
    bool working_ = false;
};

Discarder& discarder() {
    static Discarder instance;
    return instance;
}

// Links every regular file below `from` to the same name below `to`, where
// nothing is yet.
void link_tree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        const fs::path target = to / it->path().filename();
        if (fs::is_directory(status)) {
            link_tree(it->path(), target);
            continue;
        }
        if (!fs::is_regular_file(status) || anything_at(target)) continue;
        if (::link(it->path().c_str(), target.c_str()) != 0) {
            commands_log()->warn("Could not keep {}: {}", path_text(it->path()), std::strerror(errno));
        }
    }
}

}  // namespace

void discard_folder(const fs::path& folder) { discarder().discard(folder); }

void take_up_discarded(const fs::path& projects) { discarder().take_up_leftovers(projects); }

Result<void> remove_locked_folder(const fs::path& folder) {
    const fs::path doomed = folder.parent_path() / (std::string(kDiscardedPrefix) + new_uuid());
    std::error_code ec;
    fs::rename(folder, doomed, ec);
    drop_reading_connections(folder);
    const fs::path& target = ec ? folder : doomed;
    auto removed = remove_tree(target);
    // The next open's clean-up of discarded folders may have got there first.
    if (!removed && !anything_at(target)) return {};
    return removed;
}

void carry_over_local_files(const fs::path& working_dir, const fs::path& fresh) {
    for (const std::string_view folder : {std::string_view("backups"), kRecoveredFolder}) {
        const fs::path from = working_dir / folder;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(from, ec))) link_tree(from, fresh / folder);
    }
    // The backups it exported stay its own whatever file it takes in.
    const fs::path exported = working_dir / kExportedFile;
    if (std::error_code ec; fs::is_regular_file(fs::symlink_status(exported, ec)) &&
                            ::link(exported.c_str(), (fresh / kExportedFile).c_str()) != 0) {
        commands_log()->warn("Could not keep {}: {}", path_text(exported), std::strerror(errno));
    }
}

Result<void> swap_into_place(const fs::path& fresh, const fs::path& dir, const std::function<void()>& before_removing) {
    if (!anything_at(dir)) {
        std::error_code ec;
        fs::rename(fresh, dir, ec);
        if (ec) return fail(io_error(ec, fresh));
        drop_reading_connections(dir);
        return {};
    }
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
        // A connection kept on the folder replaced reads what is now at `fresh`.
        drop_reading_connections(dir);
        discard_folder(fresh);
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return fail(AppError::io(fmt::format("{}: {}", path_text(dir), std::strerror(errno))));
    }
    // A file system that cannot exchange two names: the old folder goes first.
    if (before_removing) before_removing();
    // Moved aside first: the last open's flush may still write its record there.
    if (auto removed = remove_locked_folder(dir); !removed) return removed;
    std::error_code ec;
    fs::rename(fresh, dir, ec);
    if (ec) return fail(io_error(ec, fresh));
    return {};
}

}  // namespace tolvan::store::working_folders

namespace tolvan::store {

std::filesystem::path set_aside_dir(const std::filesystem::path& projects, const std::string& project_id) {
    // A folder kept earlier may hold work of its own: each keeping gets a
    // name not yet taken.
    std::filesystem::path aside = projects / fmt::format("_replaced-{}", project_id);
    for (int n = 2; lifecycle_steps::anything_at(aside); ++n)
        aside = projects / fmt::format("_replaced-{}-{}", project_id, n);
    return aside;
}

}  // namespace tolvan::store
