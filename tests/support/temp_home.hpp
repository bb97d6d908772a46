#pragma once
// A fresh temporary home folder for one test; HOME points at it and
// XDG_DATA_HOME is cleared for the test's duration.

#include <filesystem>
#include <optional>
#include <string>

namespace tolvan::testing {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // <home>/.local/share/Tolvan
    std::filesystem::path data_dir() const;

private:
    std::filesystem::path path_;
    std::optional<std::string> old_home_;
    std::optional<std::string> old_xdg_;
};

// Removes the folder `dir` whole, as on a machine that never had it. Work an
// open left in the background (the flush that then rewrites the folder's
// record through a temporary file) may still write into it: a removal in
// place trips over a file made or renamed under it, so the folder is renamed
// aside first and nothing new lands in what is removed.
void remove_folder(const std::filesystem::path& dir);

// Sets or unsets one environment variable for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace tolvan::testing
