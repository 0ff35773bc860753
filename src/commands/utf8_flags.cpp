#include "commands/utf8_flags.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolva {
namespace {

constexpr std::string_view kEndRecord = "PK\x05\x06";
constexpr std::string_view kZip64Locator = "PK\x06\x07";
constexpr std::string_view kZip64EndRecord = "PK\x06\x06";
constexpr std::string_view kEntryHeader = "PK\x01\x02";
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kEntryHeaderSize = 46;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::uint16_t kUtf8Flag = 0x0800;

// Little-endian fields of the archive, bounds-checked by the callers.
class ArchiveBytes {
 public:
  explicit ArchiveBytes(std::span<char> data) : data_(data) {}

  std::size_t size() const { return data_.size(); }
  bool has(std::size_t at, std::size_t length) const {
    return at <= data_.size() && length <= data_.size() - at;
  }
  bool signature_at(std::size_t at, std::string_view signature) const {
    return has(at, signature.size()) &&
           std::memcmp(data_.data() + at, signature.data(), signature.size()) == 0;
  }
  std::uint64_t number(std::size_t at, int width) const {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
      value = value << 8 | static_cast<unsigned char>(data_[at + static_cast<std::size_t>(i)]);
    }
    return value;
  }
  void clear_utf8_flag(std::size_t header) {
    data_[header + 9] = static_cast<char>(data_[header + 9] & ~(kUtf8Flag >> 8));
  }

 private:
  std::span<char> data_;
};

struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t entries = 0;
};

// The directory an end record at `end` names, through its ZIP64 record where it defers to one.
std::optional<Directory> directory_of(const ArchiveBytes& bytes, std::size_t end) {
  Directory directory{bytes.number(end + 16, 4), bytes.number(end + 10, 2)};
  const bool deferred = directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF ||
                        bytes.number(end + 12, 4) == 0xFFFFFFFF;
  if (!deferred) return directory;
  if (end < kZip64LocatorSize || !bytes.signature_at(end - kZip64LocatorSize, kZip64Locator)) {
    return std::nullopt;
  }
  const std::uint64_t record = bytes.number(end - kZip64LocatorSize + 8, 8);
  if (!bytes.has(record, kZip64EndRecordSize) || !bytes.signature_at(record, kZip64EndRecord)) {
    return std::nullopt;
  }
  return Directory{bytes.number(record + 48, 8), bytes.number(record + 32, 8)};
}

// Where each entry header of `directory` starts, and whether it has the flag; nothing when the
// entries do not follow each other whole.
std::optional<std::vector<std::pair<std::size_t, bool>>> walk(const ArchiveBytes& bytes,
                                                              const Directory& directory) {
  if (directory.entries > bytes.size() / kEntryHeaderSize) return std::nullopt;
  std::vector<std::pair<std::size_t, bool>> headers;
  headers.reserve(directory.entries);
  std::uint64_t at = directory.offset;
  for (std::uint64_t i = 0; i < directory.entries; ++i) {
    if (!bytes.has(at, kEntryHeaderSize) || !bytes.signature_at(at, kEntryHeader)) {
      return std::nullopt;
    }
    const std::uint64_t length = kEntryHeaderSize + bytes.number(at + 28, 2) +
                                 bytes.number(at + 30, 2) + bytes.number(at + 32, 2);
    if (!bytes.has(at, length)) return std::nullopt;
    headers.emplace_back(at, (bytes.number(at + 8, 2) & kUtf8Flag) != 0);
    at += length;
  }
  return headers;
}

}  // namespace

std::optional<std::vector<bool>> take_utf8_flags(std::span<char> archive) {
  ArchiveBytes bytes(archive);
  if (bytes.size() < kEndRecordSize) return std::nullopt;
  // The end record's candidates from the earliest in the last stretch on, as the reader tries
  // them; the first whose directory walks whole is taken.
  const std::size_t last = bytes.size() - kEndRecordSize;
  const std::size_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  for (std::size_t end = first; end <= last; ++end) {
    if (!bytes.signature_at(end, kEndRecord)) continue;
    auto directory = directory_of(bytes, end);
    if (!directory) continue;
    auto headers = walk(bytes, *directory);
    if (!headers) continue;
    std::vector<bool> flagged;
    flagged.reserve(headers->size());
    for (const auto& [header, has_flag] : *headers) {
      if (has_flag) bytes.clear_utf8_flag(header);
      flagged.push_back(has_flag);
    }
    return flagged;
  }
  return std::nullopt;
}

}  // namespace tolva
