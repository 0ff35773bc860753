// Failure texts of the file facility: the step, the path, then the system's cause.
#pragma once

#include <filesystem>
#include <string_view>

#include "shell/result.hpp"

namespace shell::fs_detail {

// "{step} {path}: {description} (os error {n})", e.g. "failed to open file /a/b: ...".
Error step_error(std::string_view step, const std::filesystem::path& path, int error_number);

}  // namespace shell::fs_detail
