/*
 * Gives tests a private home folder, scoped environment variables and a folder removal that throws
 * on failure. Each constructor saves the old value through read_env before write_env changes it,
 * and the destructor restores it, so a variable that was unset ends unset, not empty. The
 * environment is shared by the whole process, so nested objects must end in reverse order of
 * construction.
 */
#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

#include "store/working_folders.hpp"

namespace tolvan::testing {
namespace fs = std::filesystem;

namespace {
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}
void write_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}
}  // namespace

TempHome::TempHome() : old_home_(read_env("HOME")), old_xdg_(read_env("XDG_DATA_HOME")) {
    std::string pattern = (fs::temp_directory_path() / "tolvan-home-XXXXXX").string();
    // mkdtemp fills in the six X's in place, so path_ is taken from the buffer only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    write_env("HOME", path_.string());
    write_env("XDG_DATA_HOME", std::nullopt);
}

TempHome::~TempHome() {
    write_env("HOME", old_home_);
    write_env("XDG_DATA_HOME", old_xdg_);
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

fs::path TempHome::data_dir() const { return path_ / ".local" / "share" / "Tolvan"; }

void remove_folder(const fs::path& dir) {
    // As the program removes a folder its own background work may still write.
    if (auto removed = store::working_folders::remove_locked_folder(dir); !removed) {
        throw std::runtime_error("cannot remove " + dir.string() + ": " + removed.error().display());
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(read_env(name)) {
    write_env(name, value);
}
ScopedEnv::~ScopedEnv() { write_env(name_.c_str(), old_); }

}  // namespace tolvan::testing
