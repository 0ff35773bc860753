#include "facilities/updater/package_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/posix/os_error.hpp"
#include "facilities/updater/link_containment.hpp"

namespace shell::updater {

namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

struct ReaderDeleter {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;
using Writer = std::unique_ptr<struct archive, WriterDeleter>;

// Paths reach libarchive as absolute paths below the extraction folder (it would otherwise
// resolve them against the working directory), so absolute entry names are refused here rather
// than by its flag; it still refuses ".." and writing through links.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME;

struct WrittenLink {
  std::string name;  // as in the archive
  Parts parts;
};

struct Unpacking {
  fs::path root;
  std::vector<WrittenLink> links;  // symbolic links written so far
  std::optional<fs::perms> top_folder_mode;
};

Error entry_error(std::string_view name, std::string_view cause) {
  return make_error("failed to unpack the update package entry " + std::string(name) + ": " +
                    std::string(cause));
}

std::string archive_cause(struct archive* handle) {
  const char* text = archive_error_string(handle);
  return text ? text : "unknown libarchive error";
}

// The path of an archive member below the package's top folder; empty for the top folder.
Result<Parts> relative_parts(std::string_view name, std::string_view shown, std::string_view what) {
  if (name.starts_with('/')) return entry_error(shown, std::string(what) + " is an absolute path");
  Parts parts;
  bool first = true;
  while (true) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part == "..") return entry_error(shown, std::string(what) + " contains \"..\"");
    if (!first && !part.empty() && part != ".") parts.emplace_back(part);
    first = false;
    if (slash == std::string_view::npos) return parts;
    name.remove_prefix(slash + 1);
  }
}

fs::path below(const fs::path& root, const Parts& parts) {
  fs::path path = root;
  for (const auto& part : parts) path /= part;
  return path;
}

Parts folder_of(const Parts& parts) { return Parts(parts.begin(), parts.end() - 1); }

// A new link can change where an earlier one leads, so every link written so far is followed
// again from what is on disk now (a link a later entry replaced is no longer one).
Status check_links_on_disk(const Unpacking& state) {
  for (const auto& link : state.links) {
    std::error_code failed;
    fs::path path = below(state.root, link.parts);
    if (!fs::is_symlink(fs::symlink_status(path, failed))) continue;
    auto target = fs::read_symlink(path, failed);
    if (failed || !link_stays_inside(state.root, folder_of(link.parts), target.string())) {
      return entry_error(link.name, "the link leads outside the extraction folder");
    }
  }
  return {};
}

bool supported_type(struct archive_entry* entry) {
  if (archive_entry_hardlink(entry)) return true;
  auto type = archive_entry_filetype(entry);
  return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK;
}

bool is_folder(struct archive_entry* entry) {
  return !archive_entry_hardlink(entry) && archive_entry_filetype(entry) == AE_IFDIR;
}

// Checks one entry and points it at its place below the extraction folder; nothing for an entry
// that is not to be written.
Result<std::optional<Parts>> place_entry(struct archive_entry* entry, Unpacking& state,
                                         std::string_view name) {
  if (!supported_type(entry)) return entry_error(name, "not a file, folder or link");
  auto parts = relative_parts(name, name, "the path");
  if (!parts) return parts.error();
  if (parts->empty()) {
    if (is_folder(entry)) state.top_folder_mode = fs::perms(archive_entry_perm(entry) & 0755);
    return std::optional<Parts>();
  }
  if (const char* hardlink = archive_entry_hardlink(entry)) {
    auto target = relative_parts(hardlink, name, "the link target");
    if (!target) return target.error();
    if (target->empty()) return entry_error(name, "the link target is the top folder");
    archive_entry_set_hardlink(entry, below(state.root, *target).c_str());
  } else if (archive_entry_filetype(entry) == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (!target || !link_stays_inside(state.root, folder_of(*parts), target)) {
      return entry_error(name, "the link leads outside the extraction folder");
    }
  }
  archive_entry_set_pathname(entry, below(state.root, *parts).c_str());
  return std::optional<Parts>(std::move(*parts));
}

Status copy_data(struct archive* reader, struct archive* writer, std::string_view name) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read < ARCHIVE_WARN) return entry_error(name, archive_cause(reader));
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return entry_error(name, archive_cause(writer));
    }
  }
}

Status write_entry(struct archive* reader, struct archive* writer, struct archive_entry* entry,
                   Unpacking& state) {
  const char* raw_name = archive_entry_pathname(entry);
  if (!raw_name) return make_error("failed to unpack the update package: an entry has no name");
  std::string name = raw_name;
  auto parts = place_entry(entry, state, name);
  if (!parts) return parts.error();
  if (!*parts) return {};
  bool symlink = archive_entry_filetype(entry) == AE_IFLNK && !archive_entry_hardlink(entry);
  if (archive_write_header(writer, entry) < ARCHIVE_WARN) {
    return entry_error(name, archive_cause(writer));
  }
  if (archive_entry_size(entry) > 0) {
    if (auto copied = copy_data(reader, writer, name); !copied) return copied;
  }
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN) {
    return entry_error(name, archive_cause(writer));
  }
  if (!symlink) return {};
  state.links.push_back({std::move(name), std::move(**parts)});
  return check_links_on_disk(state);
}

Result<Reader> open_reader(std::span<const std::uint8_t> archive) {
  Reader reader(archive_read_new());
  if (!reader) return make_error("failed to read the update package: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archive.data(), archive.size()) != ARCHIVE_OK) {
    return make_error("failed to read the update package: " + archive_cause(reader.get()));
  }
  return reader;
}

// The top folder becomes the extraction folder, whose own mode (often 0700 for a temporary
// folder) would otherwise become the installed folder's. Write access stays with the owner.
Status apply_top_folder_mode(const Unpacking& state) {
  if (!state.top_folder_mode) return {};
  std::error_code failed;
  fs::permissions(state.root, *state.top_folder_mode, failed);
  if (failed) {
    return make_error("failed to set the permissions of " + state.root.string() + ": " +
                      posix::os_cause(failed.value()));
  }
  return {};
}

Status unpack_entries(struct archive* reader, struct archive* writer, Unpacking& state) {
  for (;;) {
    struct archive_entry* entry = nullptr;
    int next = archive_read_next_header(reader, &entry);
    if (next == ARCHIVE_EOF) return {};
    if (next < ARCHIVE_WARN) {
      return make_error("failed to read the update package: " + archive_cause(reader));
    }
    if (auto written = write_entry(reader, writer, entry, state); !written) return written;
  }
}

}  // namespace

Status unpack_update_package(std::span<const std::uint8_t> archive, const fs::path& destination) {
  std::error_code failed;
  Unpacking state{fs::canonical(destination, failed), {}};
  if (failed || !fs::is_directory(state.root)) {
    return make_error("failed to unpack the update package into " + destination.string() +
                      ": not a folder");
  }
  auto reader = open_reader(archive);
  if (!reader) return reader.error();
  Writer writer(archive_write_disk_new());
  if (!writer) return make_error("failed to unpack the update package: out of memory");
  archive_write_disk_set_options(writer.get(), kExtractFlags);
  if (auto unpacked = unpack_entries(reader->get(), writer.get(), state); !unpacked) {
    return unpacked;
  }
  // Folder permissions and times are applied on close.
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return make_error("failed to unpack the update package: " + archive_cause(writer.get()));
  }
  return apply_top_folder_mode(state);
}

}  // namespace shell::updater
