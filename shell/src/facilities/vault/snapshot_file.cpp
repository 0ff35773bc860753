#include "facilities/vault/snapshot_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "core/posix/fd.hpp"
#include "core/posix/os_error.hpp"
#include "facilities/fs/os_error.hpp"
#include "facilities/vault/age_file.hpp"
#include "facilities/vault/lz4_block.hpp"
#include "facilities/vault/sodium_ready.hpp"

namespace shell::vault {
namespace {

using posix::Fd;
using posix::os_cause;

constexpr std::array<std::uint8_t, 7> kPrefix = {'P', 'A', 'R', 'T', 'I', 3, 0};
constexpr std::size_t kMagicSize = 5;
// Shorter than any age header with its payload nonce: nothing this short can be a snapshot.
constexpr std::size_t kMaxNonSnapshotSize = 172;

Error inner(std::string text) { return make_error("inner error occurred(" + text + ")"); }
Error io_error(int error_number) { return inner("I/O error: " + os_cause(error_number)); }

std::string byte_pair(std::uint8_t first, std::uint8_t second) {
  return "[" + std::to_string(first) + ", " + std::to_string(second) + "]";
}

// The whole file, or nothing when there is none.
Result<std::optional<Bytes>> read_whole(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<Bytes>{};
    return io_error(errno);
  }
  Bytes bytes;
  std::array<std::uint8_t, 16 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    if (n == 0) return std::optional<Bytes>(std::move(bytes));
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
  }
}

Status write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return io_error(errno);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  ensure_sodium();
  std::array<std::uint8_t, 6> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, 13> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  return std::filesystem::path(path.string() + "." + hex.data());
}

Status ensure_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return {};
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return make_error("snapshot file is missing (Could not create snapshot file)");
  return {};
}

Result<Bytes> encode_snapshot(const VaultState& state, const SecretBytes& key, int work_factor) {
  const SecretBytes compressed = lz4_compress_block(serialize_vault_state(state).view());
  auto sealed = age_encrypt(compressed.view(), key.view(), work_factor);
  if (!sealed) return inner(sealed.message());
  Bytes file(kPrefix.begin(), kPrefix.end());
  file.insert(file.end(), sealed->begin(), sealed->end());
  return file;
}

// Written beside the snapshot, flushed, then renamed over it.
Status replace_file(const std::filesystem::path& path, ByteView bytes) {
  const std::filesystem::path temporary = temporary_path(path);
  // Owner-only: the password is built into the program, so only these permissions keep other
  // users from the key material.
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return io_error(errno);
  if (Status written = write_all(fd.get(), bytes); !written) return written;
  if (::fsync(fd.get()) != 0) return io_error(errno);
  if (int error = fd.close_reporting(); error != 0) return io_error(error);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return io_error(errno);
  return {};
}

}  // namespace

Result<VaultState> decode_snapshot(ByteView file, const SecretBytes& key) {
  if (file.size() <= kMaxNonSnapshotSize ||
      !std::equal(kPrefix.begin(), kPrefix.begin() + kMagicSize, file.begin())) {
    return inner("invalid file not a snapshot");
  }
  if (file[kMagicSize] != kPrefix[kMagicSize] || file[kMagicSize + 1] != kPrefix[kMagicSize + 1]) {
    return inner("invalid file unsupported version: expected " +
                 byte_pair(kPrefix[kMagicSize], kPrefix[kMagicSize + 1]) + ", found " +
                 byte_pair(file[kMagicSize], file[kMagicSize + 1]));
  }
  auto compressed = age_decrypt(file.subspan(kPrefix.size()), key.view(), kMaxReadWorkFactor);
  if (!compressed) {
    return inner("invalid file failed to decode/decrypt age content " + compressed.message());
  }
  auto serialized = lz4_decompress_block(compressed->view());
  if (!serialized) return inner("corrupted file: decompression failed: " + serialized.message());
  auto state = parse_vault_state(serialized->view());
  if (!state) return inner("corrupted file: " + state.message());
  return state;
}

Result<std::optional<VaultState>> read_snapshot(const std::filesystem::path& path,
                                                const SecretBytes& key) {
  auto file = read_whole(path);
  if (!file) return file.error();
  if (!file->has_value()) return std::optional<VaultState>{};
  auto state = decode_snapshot(**file, key);
  if (!state) return state.error();
  return std::optional<VaultState>(std::move(*state));
}

Status write_snapshot(const std::filesystem::path& path, const VaultState& state,
                      const SecretBytes& key, int work_factor) {
  if (Status folder = ensure_folder(path); !folder) return folder;
  auto file = encode_snapshot(state, key, work_factor);
  if (!file) return file.error();
  return replace_file(path, *file);
}

}  // namespace shell::vault
