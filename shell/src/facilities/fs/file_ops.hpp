// The file facility's operations on checked paths (see no_link_walk.hpp). Each failure names
// its step and path and carries the system's cause. All of them block: run them on a worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "facilities/fs/fd.hpp"
#include "shell/facility.hpp"

namespace shell::fs_detail {

namespace stdfs = std::filesystem;

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;  // fails when something exists at the path
  mode_t mode = 0666;       // less the umask, for a created file
};

// Never follows a link at the final component (ELOOP).
Result<Fd> open_file(const stdfs::path& path, const OpenOptions& options);
// Writes every byte, resuming after partial writes and interruptions.
Status write_all(int fd, const std::uint8_t* data, std::size_t size, const stdfs::path& path);

Result<Bytes> read_whole_file(const stdfs::path& path);
// `options` as for open_file; write access is implied.
Status write_whole_file(const stdfs::path& path, const Bytes& bytes, OpenOptions options);

// With `recursive`, missing parents are made and an existing folder is no failure.
Status create_folder(const stdfs::path& path, bool recursive);

// [{name, isDirectory, isFile, isSymlink}] by name; a link is reported as a link, not followed.
Result<Json> list_folder(const stdfs::path& path);

// Whether the page may act on a path below a checked one (links in its folders already refused).
using PathCheck = std::function<bool(const stdfs::path&)>;

// A file or link, or a folder (its content too only with `recursive`). Links are removed, never
// followed. Each entry below `path` must pass `allowed`, or nothing is removed: "forbidden path:
// {entry}".
Status remove_path(const stdfs::path& path, bool recursive, const PathCheck& allowed);

// Whether anything, a dangling link included, is at the path.
Result<bool> path_exists(const stdfs::path& path);

// {isFile, isDirectory, isSymlink, size, mtime, atime, birthtime, readonly, mode, dev, ino, nlink,
// uid, gid, rdev, blksize, blocks}; times in milliseconds since the epoch (birthtime null).
Result<Json> path_status(const stdfs::path& path, bool follow_final_link);
Result<Json> open_file_status(int fd, const stdfs::path& path);

// A file's size, or the sum of the sizes of everything below a folder (links not followed).
Result<std::uint64_t> path_size(const stdfs::path& path);

}  // namespace shell::fs_detail
