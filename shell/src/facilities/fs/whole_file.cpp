#include "core/posix/io.hpp"
#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/os_error.hpp"

namespace shell::fs_detail {
namespace {

constexpr std::string_view kReadStep = "failed to read file";

}  // namespace

Result<Bytes> read_whole_file(const stdfs::path& path) {
  OpenOptions options;
  options.read = true;
  auto fd = open_file(path, options);
  if (!fd) return fd.error();

  auto data = posix::read_all(fd->get());
  if (!data.ok()) return step_error(kReadStep, path, data.error);
  return std::move(data.value);
}

Status write_whole_file(const stdfs::path& path, const Bytes& bytes, OpenOptions options) {
  options.write = true;
  options.truncate = !options.append;
  auto fd = open_file(path, options);
  if (!fd) return fd.error();
  if (Status written = write_all(fd->get(), bytes.data(), bytes.size(), path); !written) {
    return written;
  }
  if (int failed = fd->close_reporting()) return step_error("failed to write file", path, failed);
  return {};
}

}  // namespace shell::fs_detail
