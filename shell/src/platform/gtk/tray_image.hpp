// The tray's image as a file: the status-area protocol names an icon in a folder, so the built-in
// pixels are written out once to the cache folder.
#pragma once

#include <filesystem>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

// The file's name without ".png": the icon name the tray looks up in the folder.
inline constexpr const char* kTrayImageName = "tray-icon";

// Writes `image` as PNG into `folder` (made when missing), unless the file there already holds
// exactly this image. Answers the file's path.
Result<std::filesystem::path> write_tray_image(const WindowIcon& image,
                                               const std::filesystem::path& folder);

}  // namespace shell::gtk
