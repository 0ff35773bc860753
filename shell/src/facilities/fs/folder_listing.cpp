#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_reading.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kReadFolderStep = "failed to read folder";

Json entry_json(const FolderItem& item) {
  return Json{{"name", item.name},
              {"isDirectory", item.type == S_IFDIR},
              {"isFile", item.type == S_IFREG},
              {"isSymlink", item.type == S_IFLNK}};
}

}  // namespace

Result<Json> list_folder(const stdfs::path& path) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kReadFolderStep, path, entry.error);
  Fd folder(::openat(entry.value.folder.get(), entry.value.name.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return step_error(kReadFolderStep, path, errno);
  auto items = read_folder_items(folder.get());
  if (!items.ok()) return step_error(kReadFolderStep, path, items.error);

  std::sort(items.value.begin(), items.value.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  Json out = Json::array();
  for (const auto& item : items.value) out.push_back(entry_json(item));
  return out;
}

}  // namespace shell::fs_detail
