#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_walk.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kRemoveStep = "failed to remove";
constexpr std::string_view kRemoveFileStep = "failed to remove file";
constexpr std::string_view kRemoveFolderStep = "failed to remove folder";

Status refusal_unless(const PathCheck& allowed, const stdfs::path& path) {
  if (allowed(path)) return {};
  return make_error("forbidden path: " + path.string());
}

// Reads the whole tree first, so that an entry out of the scope refuses the removal before
// anything is gone.
class ScopeCheck final : public FolderVisitor {
 public:
  explicit ScopeCheck(const PathCheck& allowed) : allowed_(allowed) {}
  Status entry(int, const FolderItem&, const stdfs::path& shown) override {
    return refusal_unless(allowed_, shown);
  }
  Status entering(const stdfs::path& shown) override { return refusal_unless(allowed_, shown); }

 private:
  const PathCheck& allowed_;
};

// Checks each entry again as it goes: the tree may have gained entries since it was read.
// Another remover getting somewhere first is no failure.
class Remover final : public FolderVisitor {
 public:
  explicit Remover(const PathCheck& allowed) : allowed_(allowed) {}
  Status entry(int folder, const FolderItem& item, const stdfs::path& shown) override {
    if (Status allowed = refusal_unless(allowed_, shown); !allowed) return allowed;
    if (::unlinkat(folder, item.name.c_str(), 0) != 0 && errno != ENOENT) {
      return step_error(kRemoveFileStep, shown, errno);
    }
    return {};
  }
  Status entering(const stdfs::path& shown) override { return refusal_unless(allowed_, shown); }
  Status left(int parent, const std::string& name, const stdfs::path& shown) override {
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return step_error(kRemoveFolderStep, shown, errno);
    }
    return {};
  }

 private:
  const PathCheck& allowed_;
};

Status remove_tree(int parent, const std::string& name, const stdfs::path& path,
                   const PathCheck& allowed) {
  ScopeCheck check(allowed);
  if (Status checked = walk_folder(parent, name, path, kRemoveFolderStep, check); !checked) {
    return checked;
  }
  Remover remover(allowed);
  return walk_folder(parent, name, path, kRemoveFolderStep, remover);
}

}  // namespace

Status remove_path(const stdfs::path& path, bool recursive, const PathCheck& allowed) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kRemoveStep, path, entry.error);
  const int folder = entry.value.folder.get();
  const std::string& name = entry.value.name;

  struct stat status {};
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return step_error(kRemoveStep, path, errno);
  }
  if (!S_ISDIR(status.st_mode)) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return step_error(kRemoveFileStep, path, errno);
    return {};
  }
  if (recursive) return remove_tree(folder, name, path, allowed);
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) {
    return step_error(kRemoveFolderStep, path, errno);
  }
  return {};
}

}  // namespace shell::fs_detail
