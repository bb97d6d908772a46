/*
 * Builds the log file sink and runs the start-up step around it. Control passes from setup_app to
 * setup_logging, which gets the path, then the sink, and then hands the sink to the loggers; an
 * error on the way comes back up as a failed Result. Shared state goes into ManagedStates only
 * after logging has succeeded.
 */
#include "shell/app_setup.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include "shell/paths.hpp"
#include "shell/resources.hpp"
#include "util/log.hpp"

namespace tolvan::shell {
namespace fs = std::filesystem;

namespace {
// Every record reaches the disk at once, so the log is complete after a crash.
class FlushingSink final : public spdlog::sinks::sink {
public:
    explicit FlushingSink(spdlog::sink_ptr inner) : inner_(std::move(inner)) {}
    void log(const spdlog::details::log_msg& msg) override {
        // The sink made below locks itself, so no lock is added here. A record from another thread
        // may come between the two calls and is then flushed too.
        inner_->log(msg);
        inner_->flush();
    }
    void flush() override { inner_->flush(); }
    void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        inner_->set_formatter(std::move(formatter));
    }

private:
    spdlog::sink_ptr inner_;
};
}  // namespace

Result<fs::path> log_file_path() {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    return *dir / "logs" / "tolvan.log";
}

Result<spdlog::sink_ptr> make_log_file_sink(const fs::path& file, std::size_t limit) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(AppError::io(fmt::format("{}: {}", file.parent_path().string(), ec.message())));
    try {
        // No rotated copies: when full, the file is truncated and starts again.
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), limit, 0);
        // The pattern puts a literal Z after the milliseconds, which holds only with the utc time
        // type; the formatter's default is local time.
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ][%n][%l] %v",
                                                                        spdlog::pattern_time_type::utc));
        return spdlog::sink_ptr(std::make_shared<FlushingSink>(std::move(sink)));
    } catch (const spdlog::spdlog_ex& e) {
        return fail(AppError::io(e.what()));
    }
}

Result<void> setup_logging() {
    auto file = log_file_path();
    if (!file) return fail(file.error());
    auto sink = make_log_file_sink(*file);
    if (!sink) return fail(sink.error());
    logging::set_sinks({*sink}, spdlog::level::info);
    return {};
}

Result<std::shared_ptr<MenuBar>> setup_app(ManagedStates& states) {
    // A logging failure returns before anything is registered. A second call after a success would
    // abort in manage, since the types are already taken.
    auto logged = setup_logging();
    if (!logged) return fail(logged.error());
    store_builtin_model_dir(resolve_builtin_model_dir());
    auto bar = std::make_shared<MenuBar>(build_menu_bar());
    states.manage(ProjectMenuItems::from(*bar));
    states.manage(bar);
    return bar;
}

}  // namespace tolvan::shell
