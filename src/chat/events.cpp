// The chat channel's messages and the progress notices of slow requests.

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "chat/chat_internal.hpp"

namespace tolvan::chat {

bool send_chat_event(const EventSink& sink, std::string_view type, json data) {
    if (!sink) return false;
    json message = json::object();
    message["type"] = type;
    message["data"] = std::move(data);
    return sink(message);
}

struct ProgressTicker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
};

ProgressTicker::ProgressTicker(EventSink sink, std::shared_ptr<CancelFlag> cancel, bool local_model,
                               TickerSchedule schedule)
    : shared_(std::make_shared<Shared>()) {
    thread_ =
        std::thread([shared = shared_, sink = std::move(sink), cancel = std::move(cancel), local_model, schedule] {
            using Clock = std::chrono::steady_clock;
            static constexpr std::array<const char*, 3> cloud = {
                "Still thinking…", "Still working on this — longer than usual…", "This is a big one — still going…"};
            static constexpr std::array<const char*, 3> local = {
                "Processing prompt…", "Still loading — this can take a moment with local models…",
                "Still processing — large context or cold model start…"};
            const auto start = Clock::now();
            // False once stopped: a stopped ticker sends nothing more.
            auto wait_until = [&](Clock::time_point when) {
                std::unique_lock lock(shared->mutex);
                return !shared->wake.wait_until(lock, when, [&] { return shared->stopped; });
            };
            auto notice = [&](const std::string& text) {
                if (cancel && cancel->raised()) return false;
                std::lock_guard lock(shared->mutex);
                if (shared->stopped) return false;
                (void)send_chat_event(sink, "status", text);
                return true;
            };
            for (std::size_t i = 0; i < schedule.offsets.size(); ++i) {
                if (!wait_until(start + schedule.offsets[i])) return;
                if (!notice(local_model ? local[i] : cloud[i])) return;
            }
            for (;;) {
                if (!wait_until(Clock::now() + schedule.repeat)) return;
                const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
                if (!notice(fmt::format("Still working… ({}s)", elapsed < 0 ? 0 : elapsed))) return;
            }
        });
}

ProgressTicker::~ProgressTicker() { stop(); }

void ProgressTicker::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace tolvan::chat
