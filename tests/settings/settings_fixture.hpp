/*
 * The fixture's constructor and destructor install and remove the credential store around each
 * test, and the log capture swaps the sinks in the same way for as long as it lives. Both act
 * through free functions and not through the objects under test. The file helpers work on raw
 * bytes, so a comparison with a golden file also covers line endings.
 */
#pragma once
// Shared pieces of the settings tests: a temporary home with an in-memory
// credential store installed, the captured log, and file helpers.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "settings/credential_store.hpp"
#include "settings/settings_file.hpp"
#include "support/temp_home.hpp"
#include "util/log.hpp"

namespace tolvan::settings::test {

namespace fs = std::filesystem;

inline fs::path golden(const std::string& name) { return fs::path(__FILE__).parent_path() / "golden" / name; }

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned file_mode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits and drops the file type, so a regular file with mode 0100600 gives
    // 0600.
    return st.st_mode & 0777;
}

// Every log line of every module while it lives.
class CapturedLog {
public:
    CapturedLog() {
        logging::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)}, spdlog::level::debug);
    }
    // The sink refers to stream_, so it is replaced here, before that member is destroyed.
    ~CapturedLog() { logging::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()}, spdlog::level::info); }
    std::string text() const { return stream_.str(); }

private:
    std::ostringstream stream_;
};

class SettingsTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so store already holds its object.
    SettingsTest() { install_credential_store(store); }
    ~SettingsTest() override { install_credential_store(nullptr); }

    fs::path file() const { return home.data_dir() / "settings.json"; }
    fs::path backup() const { return home.data_dir() / "settings.json.bak"; }

    testing::TempHome home;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
};

}  // namespace tolvan::settings::test
