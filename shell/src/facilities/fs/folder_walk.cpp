#include "facilities/fs/folder_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

namespace stdfs = std::filesystem;

constexpr int kOpenFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One folder on the way down. Only the deepest is kept open: a walk holds a fixed number of
// descriptors however deep the tree, and a folder above is opened again through ".." of the one
// below it, checked to be the same folder.
struct Level {
  Fd folder;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<FolderItem> items;
  std::size_t next = 0;
  std::string name;  // in the folder above
  stdfs::path shown;
};

SysResult<Level> open_level(int parent, const std::string& name, stdfs::path shown) {
  using Out = SysResult<Level>;
  Level level;
  level.folder = Fd(::openat(parent, name.c_str(), kOpenFolderFlags));
  if (!level.folder) return Out::failure(errno);
  struct stat status {};
  if (::fstat(level.folder.get(), &status) != 0) return Out::failure(errno);
  level.device = status.st_dev;
  level.inode = status.st_ino;
  auto items = read_folder_items(level.folder.get());
  if (!items.ok()) return Out::failure(items.error);
  level.items = std::move(items.value);
  level.name = name;
  level.shown = std::move(shown);
  return Out{std::move(level), 0};
}

// Opens `above` again from `below`, a folder it held; fails when `below` has since been moved
// elsewhere.
Status reopen_above(const Level& below, Level& above, std::string_view step) {
  Fd folder(::openat(below.folder.get(), "..", kOpenFolderFlags));
  if (!folder) return step_error(step, above.shown, errno);
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) return step_error(step, above.shown, errno);
  if (status.st_dev != above.device || status.st_ino != above.inode) {
    return make_error(std::string(step) + " " + below.shown.string() +
                      ": the folder was moved during the walk");
  }
  above.folder = std::move(folder);
  return {};
}

// Visits the next entry of the deepest level, going down into it when it is a folder.
Status step_down(std::vector<Level>& levels, std::string_view step, FolderVisitor& visitor) {
  Level& level = levels.back();
  const FolderItem& item = level.items[level.next++];
  stdfs::path inner = level.shown / item.name;
  if (item.type != S_IFDIR) return visitor.entry(level.folder.get(), item, inner);
  if (Status entered = visitor.entering(inner); !entered) return entered;
  auto child = open_level(level.folder.get(), item.name, inner);
  if (!child.ok()) {
    if (child.error == ENOENT) return {};  // removed meanwhile
    return step_error(step, inner, child.error);
  }
  level.folder = Fd();
  levels.push_back(std::move(child.value));
  return {};
}

// Leaves the deepest level, whose content has all been visited, for the one above it.
Status step_up(std::vector<Level>& levels, std::string_view step, FolderVisitor& visitor) {
  Level done = std::move(levels.back());
  levels.pop_back();
  Level& above = levels.back();
  if (Status reopened = reopen_above(done, above, step); !reopened) return reopened;
  done.folder = Fd();
  return visitor.left(above.folder.get(), done.name, done.shown);
}

}  // namespace

Status walk_folder(int parent, const std::string& name, const std::filesystem::path& shown,
                   std::string_view step, FolderVisitor& visitor) {
  auto start = open_level(parent, name, shown);
  if (!start.ok()) {
    if (start.error == ENOENT) return {};
    return step_error(step, shown, start.error);
  }
  std::vector<Level> levels;
  levels.push_back(std::move(start.value));
  for (;;) {
    Level& level = levels.back();
    const bool more = level.next < level.items.size();
    if (!more && levels.size() == 1) break;
    Status stepped = more ? step_down(levels, step, visitor) : step_up(levels, step, visitor);
    if (!stepped) return stepped;
  }
  levels.clear();
  return visitor.left(parent, name, shown);
}

}  // namespace shell::fs_detail
