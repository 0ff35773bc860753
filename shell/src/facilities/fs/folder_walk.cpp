#include "facilities/fs/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

namespace stdfs = std::filesystem;

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Status walk_content(int folder, const stdfs::path& shown, std::string_view step,
                    FolderVisitor& visitor) {
  auto items = read_folder_items(folder);
  if (!items.ok()) return step_error(step, shown, items.error);
  for (const auto& item : items.value) {
    const stdfs::path inner = shown / item.name;
    if (item.type != S_IFDIR) {
      if (Status visited = visitor.entry(folder, item, inner); !visited) return visited;
      continue;
    }
    if (Status entered = visitor.entering(inner); !entered) return entered;
    if (Status walked = walk_folder(folder, item.name, inner, step, visitor); !walked) {
      return walked;
    }
  }
  return {};
}

}  // namespace

Status walk_folder(int parent, const std::string& name, const std::filesystem::path& shown,
                   std::string_view step, FolderVisitor& visitor) {
  Fd folder(::openat(parent, name.c_str(), kOpenFolderFlags));
  if (!folder) {
    if (errno == ENOENT) return {};
    return step_error(step, shown, errno);
  }
  if (Status walked = walk_content(folder.get(), shown, step, visitor); !walked) return walked;
  folder = Fd();
  return visitor.left(parent, name, shown);
}

}  // namespace shell::fs_detail
