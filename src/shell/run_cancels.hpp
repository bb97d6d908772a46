#pragma once
// The cancel flags of the long runs that wait on a model or a server (a model
// download, an index run, an AI summary, a memory digest). A run holds a flag
// for as long as it goes on; a cancel raises the flags of every run of its
// kind under one key (a project id, or none), so a writer's Cancel reaches the
// run whatever it waits for, and a run that has ended is never reached.

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan {

enum class RunKind { ModelPull, Indexing, AiSummary, MemoryDigest };

class RunCancels {
    struct Entry {
        RunKind kind;
        std::string key;
        std::shared_ptr<std::atomic<bool>> flag;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<Entry> runs;
    };

public:
    // One run's hold on its flag; the run is forgotten when it goes.
    class Run {
    public:
        Run(Run&& other) noexcept = default;
        Run& operator=(Run&&) = delete;
        Run(const Run&) = delete;
        ~Run() {
            if (!shared_) return;
            std::lock_guard lock(shared_->mutex);
            std::erase_if(shared_->runs, [this](const Entry& e) { return e.flag == flag_; });
        }
        bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
        // For the waits that take a stop callback; it stays valid after the run.
        std::function<bool()> stop() const {
            return [flag = flag_] { return flag->load(std::memory_order_relaxed); };
        }

    private:
        friend class RunCancels;
        Run(std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> flag)
            : shared_(std::move(shared)), flag_(std::move(flag)) {}
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<std::atomic<bool>> flag_;
    };

    Run start(RunKind kind, std::string key = {}) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(shared_->mutex);
        shared_->runs.push_back({kind, std::move(key), flag});
        return Run(shared_, std::move(flag));
    }

    // Raises the flags of the runs of `kind` under `key` going on now; the
    // number reached.
    std::size_t cancel(RunKind kind, std::string_view key = {}) {
        std::lock_guard lock(shared_->mutex);
        std::size_t reached = 0;
        for (const auto& run : shared_->runs) {
            if (run.kind != kind || run.key != key) continue;
            run.flag->store(true, std::memory_order_relaxed);
            ++reached;
        }
        return reached;
    }

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tolvan
