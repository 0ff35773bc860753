#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kCreateStep = "failed to create folder";

}  // namespace

Status create_folder(const stdfs::path& path, bool recursive) {
  if (recursive) {
    // Each missing folder is made inside the one just opened, so no link is followed on the way.
    auto made = open_folder(path, true);
    if (!made.ok()) return step_error(kCreateStep, path, made.error);
    return {};
  }
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kCreateStep, path, entry.error);
  if (::mkdirat(entry.value.folder.get(), entry.value.name.c_str(), 0777) != 0) {
    return step_error(kCreateStep, path, errno);
  }
  return {};
}

}  // namespace shell::fs_detail
