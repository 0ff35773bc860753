#include "facilities/store/store_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "core/posix/fd.hpp"
#include "core/posix/io.hpp"
#include "core/posix/os_error.hpp"

namespace shell::store {
namespace {

namespace fs = std::filesystem;

Error os_failure(std::string_view step, const fs::path& path, int code) {
  return make_error(std::string(step) + " " + path.string() + ": " + posix::os_cause(code));
}

Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_failure("failed to create store folder", folder, error.value());
  return {};
}

// Permission bits of the file being replaced, so a rewrite does not change who may read it.
std::optional<mode_t> existing_mode(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return status.st_mode & 07777;
}

// Makes the rename itself durable; a failure here leaves a correct file, so it is not reported.
void sync_folder(const fs::path& folder) {
  posix::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

Status fill_temporary_file(int fd, std::string_view contents, const fs::path& path,
                           std::optional<mode_t> mode) {
  if (mode && ::fchmod(fd, *mode) != 0) {
    return os_failure("failed to set permissions of store file", path, errno);
  }
  if (int failed = posix::write_all(fd, contents)) {
    return os_failure("failed to write store file", path, failed);
  }
  if (::fsync(fd) != 0) return os_failure("failed to flush store file", path, errno);
  return {};
}

// The whole content of a regular file; nothing for anything else or on any failure.
std::optional<std::vector<std::uint8_t>> read_regular_file(const fs::path& path) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  auto content = posix::read_all(fd.get());
  if (!content.ok()) return std::nullopt;
  return std::move(content.value);
}

}  // namespace

Json read_store_object(const fs::path& path) {
  const auto content = read_regular_file(path);
  if (!content) return Json::object();
  Json parsed = Json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

std::string format_store_object(const Json& object) {
  return object.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_file_atomically(const fs::path& path, std::string_view contents) {
  const fs::path folder = path.parent_path();
  if (Status created = create_folder(folder); !created) return created;

  std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  posix::Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return os_failure("failed to create temporary store file for", path, errno);

  Status filled = fill_temporary_file(fd.get(), contents, path, existing_mode(path));
  if (int failed = fd.close_reporting(); failed && filled) {
    filled = os_failure("failed to write store file", path, failed);
  }
  if (filled && ::rename(temporary.c_str(), path.c_str()) != 0) {
    filled = os_failure("failed to replace store file", path, errno);
  }
  if (!filled) {
    ::unlink(temporary.c_str());
    return filled;
  }
  sync_folder(folder);
  return {};
}

}  // namespace shell::store
