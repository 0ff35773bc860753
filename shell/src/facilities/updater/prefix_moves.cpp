#include "facilities/updater/prefix_moves.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "core/posix/os_error.hpp"

extern char** environ;

namespace shell::updater {

namespace {

namespace fs = std::filesystem;

// Run as root with the new tree ($1) and the prefix ($2) as arguments, never spliced into the
// text. The new tree takes the owner of the old prefix, the old prefix goes to a backup folder
// beside it, and comes back when the new tree cannot be moved into its place.
constexpr const char* kReplaceScript = R"SH(set -u
new=$1
prefix=$2
backup=$(mktemp -d -- "$(dirname -- "$prefix")/.update-backup.XXXXXX") || { rm -rf -- "$new"; exit 1; }
if ! chown -R --reference="$prefix" -- "$new" || ! mv -T -- "$prefix" "$backup/current_app"; then
  rm -rf -- "$new" "$backup"
  exit 1
fi
if mv -T -- "$new" "$prefix"; then
  rm -rf -- "$backup"
  touch -c -- "$prefix"
  exit 0
fi
rm -rf -- "$prefix" "$new"
mv -T -- "$backup/current_app" "$prefix" && rm -rf -- "$backup"
exit 1
)SH";

int rename_path(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Runs `argv` and waits for it; an error unless it ran and ended with 0.
Status run_and_wait(std::vector<std::string> argv) {
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ);
  if (spawned != 0) return make_error("failed to run " + argv[0] + ": " + posix::os_cause(spawned));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return make_error("failed to wait for " + argv[0] + ": " + posix::os_cause(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) {
    return make_error(argv[0] + " ended with exit code " + std::to_string(WEXITSTATUS(status)));
  }
  return make_error(argv[0] + " ended abnormally");
}

}  // namespace

PrefixMoves system_moves(std::vector<std::string> elevator) {
  PrefixMoves moves;
  moves.rename = rename_path;
  moves.replace_as_admin = [elevator = std::move(elevator)](const fs::path& replacement,
                                                            const fs::path& prefix) {
    std::vector<std::string> argv = elevator;
    argv.insert(argv.end(),
                {"/bin/sh", "-c", kReplaceScript, "sh", replacement.string(), prefix.string()});
    return run_and_wait(std::move(argv));
  };
  return moves;
}

}  // namespace shell::updater
