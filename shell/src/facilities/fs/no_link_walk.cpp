#include "shell/no_link_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace shell::no_link {
namespace {

#ifdef O_PATH
constexpr int kLookupOnly = O_PATH;  // needs search permission only, not read
#else
constexpr int kLookupOnly = O_RDONLY;
#endif
constexpr int kStepFlags = kLookupOnly | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int open_step(int folder, const std::string& name, bool create_missing) {
  int next = ::openat(folder, name.c_str(), kStepFlags);
  if (next >= 0 || errno != ENOENT || !create_missing) return next;
  if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return ::openat(folder, name.c_str(), kStepFlags);
}

}  // namespace

SysResult<Fd> open_folder(const std::filesystem::path& absolute, bool create_missing) {
  using Out = SysResult<Fd>;
  if (!absolute.is_absolute()) return Out::failure(EINVAL);
  Fd current(::open("/", kStepFlags));
  if (!current) return Out::failure(errno);
  for (const auto& element : absolute.relative_path()) {
    const std::string name = element.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return Out::failure(EINVAL);  // checked paths are normalised
    int next = open_step(current.get(), name, create_missing);
    if (next < 0) return Out::failure(errno);
    current = Fd(next);
  }
  return Out{std::move(current), 0};
}

SysResult<FolderEntry> open_parent(const std::filesystem::path& absolute) {
  using Out = SysResult<FolderEntry>;
  std::string name = absolute.filename().string();
  if (name.empty() || name == "." || name == "..") return Out::failure(EINVAL);
  auto folder = open_folder(absolute.parent_path());
  if (!folder.ok()) return Out::failure(folder.error);
  return Out{FolderEntry{std::move(folder.value), std::move(name)}, 0};
}

}  // namespace shell::no_link
