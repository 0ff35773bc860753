#include "facilities/updater/prefix_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "core/posix/os_error.hpp"
#include "facilities/updater/package_unpack.hpp"

namespace shell::updater {

namespace {

namespace fs = std::filesystem;
using posix::os_cause;

bool is_permission_error(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A private folder made in `parent`: the path, or the errno of the failure.
struct MadeFolder {
  fs::path path;
  int error = 0;
};

MadeFolder make_private_folder(const fs::path& parent, const std::string& stem) {
  std::string pattern = (parent / (stem + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {{}, errno};
  return {fs::path(pattern), 0};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

// The folders of one installation: the new tree and the backup of the old one, in a private
// folder beside the prefix so that both moves are renames on one file system.
struct WorkFolders {
  fs::path root;
  fs::path extraction() const { return root / "new"; }
  fs::path backup() const { return root / "backup"; }
  fs::path old_prefix() const { return backup() / "current_app"; }
};

struct PreparedWork {
  WorkFolders folders;
  bool needs_admin = false;  // the prefix's folder may not be written
};

Result<PreparedWork> prepare_work(const PrefixInstall& install) {
  const fs::path parent = install.prefix.parent_path();
  const std::string stem = "." + install.prefix.filename().string() + ".update-";
  MadeFolder beside = make_private_folder(parent, stem);
  PreparedWork work;
  if (beside.error != 0 && is_permission_error(beside.error)) {
    work.needs_admin = true;
    std::error_code ignored;
    fs::create_directories(install.fallback_temp, ignored);
    beside = make_private_folder(install.fallback_temp, "update-");
  }
  if (beside.error != 0) {
    return make_error("failed to create the update's temporary folder: " + os_cause(beside.error));
  }
  work.folders.root = beside.path;
  for (const fs::path& folder : {work.folders.extraction(), work.folders.backup()}) {
    if (::mkdir(folder.c_str(), 0700) != 0) {
      int error = errno;
      remove_quietly(work.folders.root);
      return make_error("failed to create the update's temporary folder: " + os_cause(error));
    }
  }
  return work;
}

void touch(const fs::path& path) { (void)::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }

Status replace_as_admin(const PrefixInstall& install, const WorkFolders& folders,
                        const PrefixMoves& moves, const LogSink& log) {
  log(LogLevel::Debug, "app installation needs admin privileges");
  Status replaced = moves.replace_as_admin(folders.extraction(), install.prefix);
  remove_quietly(folders.root);
  if (!replaced) {
    log(LogLevel::Warn, "the administrator's installation did not complete: " + replaced.message());
    return make_error(std::string(kAdminMoveFailed));
  }
  return {};
}

// The old prefix lies in the backup folder; the new one could not take its place.
Status put_old_prefix_back(const PrefixInstall& install, const WorkFolders& folders,
                           const PrefixMoves& moves, int move_error) {
  std::string failure = "failed to move the new app into place: " + os_cause(move_error);
  remove_quietly(folders.extraction());
  if (int restored = moves.rename(folders.old_prefix(), install.prefix); restored != 0) {
    // Left where it is, with its folder, rather than deleted with the temporary folders.
    return make_error(failure + "; the installed app could not be put back (" + os_cause(restored) +
                      ") and is kept at " + folders.old_prefix().string());
  }
  remove_quietly(folders.root);
  return make_error(failure + "; the installed app was put back");
}

}  // namespace

Status install_into_prefix(const PrefixInstall& install, const PrefixMoves& moves,
                           const LogSink& log) {
  auto work = prepare_work(install);
  if (!work) return work.error();
  const WorkFolders& folders = work->folders;
  if (Status unpacked = unpack_update_package(install.package, folders.extraction()); !unpacked) {
    remove_quietly(folders.root);
    return unpacked.error();
  }
  if (Status whole = check_unpacked_tree(folders.extraction(), install.expected); !whole) {
    remove_quietly(folders.root);
    return whole.error();
  }
  if (work->needs_admin) return replace_as_admin(install, folders, moves, log);
  if (int moved = moves.rename(install.prefix, folders.old_prefix()); moved != 0) {
    if (is_permission_error(moved)) return replace_as_admin(install, folders, moves, log);
    remove_quietly(folders.root);
    return make_error("failed to move the installed app to the backup folder: " + os_cause(moved));
  }
  if (int placed = moves.rename(folders.extraction(), install.prefix); placed != 0) {
    return put_old_prefix_back(install, folders, moves, placed);
  }
  touch(install.prefix);
  remove_quietly(folders.root);
  return {};
}

}  // namespace shell::updater
