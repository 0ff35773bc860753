#include "commands/destination.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>

#include "commands/entry_path.hpp"
#include "commands/os_error.hpp"

namespace tolva {
namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// mkdir with every missing ancestor; 0 or the errno of the step that failed.
int make_folder_with_ancestors(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  if (::mkdir(folder.c_str(), 0777) == 0) return 0;
  int error = errno;
  if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
    if (int parent = make_folder_with_ancestors(folder.parent_path())) return parent;
    if (::mkdir(folder.c_str(), 0777) == 0) return 0;
    error = errno;
  }
  return is_folder(folder) ? 0 : error;
}

std::filesystem::path below(std::filesystem::path folder, const std::vector<std::string>& parts,
                            std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) folder /= parts[i];
  return folder;
}

// Why the parent folder could not be opened, as mkdir would name it: a name standing there that
// is not a folder (a file, or a link the walk refuses) "exists"; one further up is "not a
// directory".
int folder_creation_error(const std::filesystem::path& folder, int walk_error) {
  if (walk_error != ENOTDIR) return walk_error;
  return shell::no_link::open_parent(folder).ok() ? EEXIST : ENOTDIR;
}

// Stands for any file an entry makes in the folder. The scope's own folders are allowed for
// their metadata only; what a file in the folder needs is the scope of the folder's content.
constexpr const char* kFileInFolder = "file";

shell::Error forbidden(const std::string& folder) {
  return shell::make_error("Failed to create destination: forbidden path: " + folder);
}

}  // namespace

shell::Result<std::filesystem::path> Destination::checked_folder(const shell::acl::CallScope& scope,
                                                                 const std::string& folder) {
  if (folder.empty()) return forbidden(folder);
  const auto file =
      shell::acl::scoped_path(scope, (std::filesystem::path(folder) / kFileInFolder).native());
  if (!file) return forbidden(folder);
  return file->parent_path();
}

shell::Result<Destination> Destination::prepare(const shell::acl::CallScope& scope,
                                                const std::string& folder) {
  auto failed = [](int error) {
    return shell::make_error("Failed to create destination: " + os_error_text(error));
  };
  auto checked = checked_folder(scope, folder);
  if (!checked) return checked.error();
  if (int error = make_folder_with_ancestors(*checked)) return failed(error);
  char* resolved = ::realpath(checked->c_str(), nullptr);
  if (!resolved) return failed(errno);
  std::filesystem::path absolute(resolved);
  ::free(resolved);
  // A link put in its way while it was being made would show here.
  if (!checked_folder(scope, absolute.native())) return forbidden(folder);
  return Destination(folder, std::move(absolute));
}

std::string Destination::shown_path(const std::vector<std::string>& parts) const {
  return lossy_utf8(below(shown_, parts, parts.size()).string());
}

shell::Result<shell::Fd> Destination::create_file(const std::vector<std::string>& parts) const {
  const std::size_t folders = parts.size() - 1;
  const auto parent = below(resolved_, parts, folders);
  auto opened = shell::no_link::open_folder(parent, true);
  if (!opened.ok()) {
    return shell::make_error("Failed to create directory " +
                             lossy_utf8(below(shown_, parts, folders).string()) + ": " +
                             os_error_text(folder_creation_error(parent, opened.error)));
  }
  int fd = ::openat(opened.value.get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return shell::make_error("Failed to create " + shown_path(parts) + ": " + os_error_text(errno));
  }
  return shell::Fd(fd);
}

}  // namespace tolva
