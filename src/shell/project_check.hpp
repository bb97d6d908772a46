#pragma once
// A check that every call naming a project ("projectId") passes before its
// command runs, set by the subsystem that knows which projects this program
// may work on. Its error is the call's answer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace tolvan {

using ProjectCheck = std::function<std::optional<AppError>(std::string_view command, const std::string& project_id)>;

void set_project_check(ProjectCheck check);
// The check's error for this call, or nothing (also when no check is set).
std::optional<AppError> check_project(std::string_view command, const std::string& project_id);

}  // namespace tolvan
