// Data compiled into the executable by the build.
#pragma once

#include <cstdint>
#include <span>

#include "shell/acl.hpp"
#include "shell/assets.hpp"

namespace tolva {

const shell::AssetTable& main_assets();
const shell::AssetTable& isolation_assets();
shell::acl::PermissionTable ui_permission_table();
std::span<const std::uint8_t> default_window_icon();

// The application icon's PNG files, smallest first.
struct application_icon_set_entry {
  int size;
  std::span<const std::uint8_t> png;
};
std::span<const application_icon_set_entry> application_icon_set();

}  // namespace tolva
