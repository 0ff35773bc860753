#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/folder_walk.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kSizeStep = "failed to get size of";

// Adds up the sizes of everything that is not a folder; a link counts as itself.
class SizeSum final : public FolderVisitor {
 public:
  Status entry(int folder, const FolderItem& item, const stdfs::path& shown) override {
    struct stat status {};
    if (::fstatat(folder, item.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return {};  // removed meanwhile
      return step_error(kSizeStep, shown, errno);
    }
    total += static_cast<std::uint64_t>(status.st_size);
    return {};
  }

  std::uint64_t total = 0;
};

}  // namespace

Result<std::uint64_t> path_size(const stdfs::path& path) {
  auto entry = open_parent(path);
  if (!entry.ok()) return step_error(kSizeStep, path, entry.error);
  const int folder = entry.value.folder.get();
  const char* name = entry.value.name.c_str();
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return step_error(kSizeStep, path, errno);
  }
  if (!S_ISDIR(status.st_mode)) return static_cast<std::uint64_t>(status.st_size);
  SizeSum sum;
  if (Status walked = walk_folder(folder, entry.value.name, path, kSizeStep, sum); !walked) {
    return walked.error();
  }
  return sum.total;
}

}  // namespace shell::fs_detail
