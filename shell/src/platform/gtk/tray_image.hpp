// The tray's image as files: the status-area protocol names an icon in a folder, so the built-in
// pixels are written out once to the cache folder, and the larger sizes in a theme layout beside
// them for a panel that draws the icon bigger.
#pragma once

#include <filesystem>
#include <span>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

// The file's name without ".png": the icon name the tray looks up in the folder.
inline constexpr const char* kTrayImageName = "tray-icon";

// Writes `image` as PNG into `folder` (made when missing), and each of `sizes` as
// hicolor/<n>x<n>/apps/ in it, leaving files that already hold exactly these images alone.
// Answers the first image's path.
Result<std::filesystem::path> write_tray_image(const WindowIcon& image,
                                               std::span<const IconPng> sizes,
                                               const std::filesystem::path& folder);

}  // namespace shell::gtk
