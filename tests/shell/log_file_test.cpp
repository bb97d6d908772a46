/*
 * Two properties of the log file are checked by writing real records and reading the file back:
 * its size stays within a fixed limit with no second file beside it, and its lines carry time,
 * target and level in a set form. The first test drives the sink directly, the second goes through
 * setup_logging.
 */
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <fstream>
#include <sstream>

#include "shell/app_setup.hpp"
#include "support/temp_home.hpp"
#include "util/log.hpp"

namespace tolvan::shell {
namespace {
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(LogFile, StaysBelowTheLimitAndKeepsOneFile) {
    testing::TempHome home;
    const fs::path file = home.path() / "logs" / "tolvan.log";
    struct Case {
        std::size_t records;
        std::size_t record_bytes;
    };
    // Few small records, exactly around the limit, and far past it.
    const Case cases[] = {{10, 100}, {400, 100}, {2000, 100}, {300, 1000}};
    for (const auto& c : cases) {
        // Each case starts without the folder, so the sink has to create it and no earlier records
        // count towards the size.
        fs::remove_all(file.parent_path());
        auto sink = make_log_file_sink(file);
        ASSERT_TRUE(sink);
        spdlog::logger logger("app_lib::test", *sink);
        const std::string body(c.record_bytes, 'x');
        for (std::size_t i = 0; i < c.records; ++i) logger.info("{:06} {}", i, body);
        logger.flush();

        const auto size = fs::file_size(file);
        EXPECT_LE(size, kLogFileLimit) << c.records << " records";
        EXPECT_GT(size, 0u);
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++files;
        EXPECT_EQ(files, 1u) << c.records << " records";
        // The newest record is always there.
        EXPECT_NE(read_all(file).find(fmt::format("{:06} ", c.records - 1)), std::string::npos);
    }
}

TEST(LogFile, RecordsCarryUtcTimeTargetAndOnlyInfoAndAbove) {
    testing::TempHome home;
    ASSERT_TRUE(setup_logging());
    auto logger = logging::get("app_lib::commands_chat");
    logger->debug("not kept");
    logger->info("kept: {}", 42);
    logger->warn("also kept");
    logger->flush();
    const std::string text = read_all(home.data_dir() / "logs" / "tolvan.log");
    EXPECT_EQ(text.find("not kept"), std::string::npos);
    EXPECT_NE(text.find("[app_lib::commands_chat][info] kept: 42"), std::string::npos) << text;
    EXPECT_NE(text.find("[app_lib::commands_chat][warning] also kept"), std::string::npos) << text;
    // [YYYY-MM-DDTHH:MM:SS.mmmZ]
    ASSERT_GE(text.size(), 26u);
    // The bracket is followed by 24 characters: ten of date put the T at index 11, and the closing
    // Z falls on index 24.
    EXPECT_EQ(text[0], '[');
    EXPECT_EQ(text[11], 'T');
    EXPECT_EQ(text[24], 'Z');
    // Drops the file sink before the temporary home goes away.
    logging::set_sinks({}, spdlog::level::info);
}

}  // namespace
}  // namespace tolvan::shell
