#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace shell::updater {

// Whether a symbolic link with `target`, lying in the folder `folder` (path components below
// `root`), leads to a place inside `root`. Links met on the way are followed on disk as the
// kernel would follow them; components that do not exist yet are taken as written. An absolute
// target, a climb above `root` or too many links answer false. `root` must hold no links itself.
bool link_stays_inside(const std::filesystem::path& root, std::vector<std::string> folder,
                       std::string_view target);

}  // namespace shell::updater
