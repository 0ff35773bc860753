#include "facilities/single_instance/own_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace shell::single_instance {
namespace {

std::optional<std::filesystem::path> runtime_folder(const char* runtime_dir) {
  if (runtime_dir == nullptr) return std::nullopt;
  std::filesystem::path folder(runtime_dir);
  if (!folder.is_absolute() || !is_private_folder(folder)) return std::nullopt;
  return folder;
}

bool is_own_folder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid();
}

}  // namespace

bool is_private_folder(const std::filesystem::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::filesystem::path> find_own_folder(const char* runtime_dir,
                                                     const std::filesystem::path& fallback) {
  if (auto folder = runtime_folder(runtime_dir)) return folder;
  if (fallback.is_absolute() && is_private_folder(fallback)) return fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> make_own_folder(const char* runtime_dir,
                                                     const std::filesystem::path& fallback) {
  if (auto folder = runtime_folder(runtime_dir)) return folder;
  if (!fallback.is_absolute()) return std::nullopt;
  std::error_code ignored;
  std::filesystem::create_directories(fallback.parent_path(), ignored);
  (void)::mkdir(fallback.c_str(), S_IRWXU);  // an existing one is checked below
  if (is_own_folder(fallback)) (void)::chmod(fallback.c_str(), S_IRWXU);
  if (!is_private_folder(fallback)) return std::nullopt;
  return fallback;
}

}  // namespace shell::single_instance
