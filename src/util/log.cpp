/*
 * Hands out shared named loggers from one process-wide registry guarded by a mutex. Sinks and
 * level are kept there too, so a logger made later starts with the current settings.
 */
#include "util/log.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace tolvan::logging {
namespace {
struct Registry {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stderr_sink_mt>()};
    spdlog::level::level_enum level = spdlog::level::info;
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};
// Built on the first call, so a logger asked for during static initialisation finds it ready.
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

std::shared_ptr<spdlog::logger> get(const std::string& target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& logger = r.loggers[target];
    if (!logger) {
        logger = std::make_shared<spdlog::logger>(target, r.sinks.begin(), r.sinks.end());
        logger->set_level(r.level);
    }
    return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks, spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.sinks = std::move(sinks);
    r.level = level;
    for (auto& [_, logger] : r.loggers) {
        // Changed in place, so logger pointers handed out earlier follow to the new sinks.
        logger->sinks() = r.sinks;
        logger->set_level(level);
    }
}

}  // namespace tolvan::logging
