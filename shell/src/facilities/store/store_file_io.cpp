#include "facilities/store/store_file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

namespace shell::store {
namespace {

namespace fs = std::filesystem;

Error os_failure(std::string_view step, const fs::path& path, int code) {
  return make_error(std::string(step) + " " + path.string() + ": " +
                    std::system_category().message(code) + " (os error " + std::to_string(code) +
                    ")");
}

Status create_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_failure("failed to create store folder", folder, error.value());
  return {};
}

Status write_all(int fd, std::string_view contents, const fs::path& path) {
  while (!contents.empty()) {
    const ssize_t written = ::write(fd, contents.data(), contents.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure("failed to write store file", path, errno);
    }
    contents.remove_prefix(static_cast<std::size_t>(written));
  }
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
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Status fill_temporary_file(int fd, std::string_view contents, const fs::path& path,
                           std::optional<mode_t> mode) {
  if (mode && ::fchmod(fd, *mode) != 0) {
    return os_failure("failed to set permissions of store file", path, errno);
  }
  if (Status written = write_all(fd, contents, path); !written) return written;
  if (::fsync(fd) != 0) return os_failure("failed to flush store file", path, errno);
  return {};
}

// The whole content of a regular file; nothing for anything else or on any failure.
std::optional<std::string> read_regular_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) text.emplace();
  char buffer[8192];
  while (text) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      text.reset();
    } else {
      text->append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

Json read_store_object(const fs::path& path) {
  const auto text = read_regular_file(path);
  if (!text) return Json::object();
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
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
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return os_failure("failed to create temporary store file for", path, errno);

  Status filled = fill_temporary_file(fd, contents, path, existing_mode(path));
  if (::close(fd) != 0 && filled) filled = os_failure("failed to write store file", path, errno);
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
