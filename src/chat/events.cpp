// The chat channel's messages and the progress notices of slow requests.

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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

// The ticker is a chain of timer waits on the runtime: no thread is held
// between its notices.
struct ProgressTicker::Shared : std::enable_shared_from_this<Shared> {
    using Clock = std::chrono::steady_clock;

    Shared(const boost::asio::any_io_executor& executor, EventSink sink, std::shared_ptr<CancelFlag> cancel,
           bool local_model, TickerSchedule schedule)
        : strand(boost::asio::make_strand(executor)),
          timer(strand),
          sink(std::move(sink)),
          cancel(std::move(cancel)),
          local_model(local_model),
          schedule(schedule),
          start(Clock::now()) {}

    void arm() {
        const auto when =
            next < schedule.offsets.size() ? start + schedule.offsets[next] : Clock::now() + schedule.repeat;
        timer.expires_at(when);
        timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
            if (!ec) self->tick();
        });
    }

    void tick() {
        static constexpr std::array<const char*, 3> cloud = {
            "Still thinking…", "Still working on this — longer than usual…", "This is a big one — still going…"};
        static constexpr std::array<const char*, 3> local = {
            "Processing prompt…", "Still loading — this can take a moment with local models…",
            "Still processing — large context or cold model start…"};
        std::string text;
        if (next < schedule.offsets.size()) {
            text = local_model ? local[next] : cloud[next];
        } else {
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
            text = fmt::format("Still working… ({}s)", elapsed < 0 ? 0 : elapsed);
        }
        ++next;
        {
            // Under the lock, so that nothing is sent once stop() has returned.
            std::lock_guard lock(mutex);
            if (stopped) return;
            if (cancel && cancel->raised()) {
                // A cancelled turn's ticker ends here, unsent.
                stopped = true;
                sink = nullptr;
                return;
            }
            (void)send_chat_event(sink, "status", text);
        }
        arm();
    }

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::steady_timer timer;
    EventSink sink;
    std::shared_ptr<CancelFlag> cancel;
    bool local_model;
    TickerSchedule schedule;
    Clock::time_point start;
    std::size_t next = 0;
    std::mutex mutex;
    bool stopped = false;
};

ProgressTicker::ProgressTicker(const boost::asio::any_io_executor& executor, EventSink sink,
                               std::shared_ptr<CancelFlag> cancel, bool local_model, TickerSchedule schedule)
    : shared_(std::make_shared<Shared>(executor, std::move(sink), std::move(cancel), local_model, schedule)) {
    boost::asio::post(shared_->strand, [shared = shared_] { shared->arm(); });
}

ProgressTicker::~ProgressTicker() { stop(); }

void ProgressTicker::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopped) return;
        shared_->stopped = true;
        // Let go of the channel at once, not when the pending wait is given up.
        shared_->sink = nullptr;
    }
    // The pending wait is given up, so that nothing of the ticker outlasts it.
    boost::asio::post(shared_->strand, [shared = shared_] { shared->timer.cancel(); });
}

}  // namespace tolvan::chat
