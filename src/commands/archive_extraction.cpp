#include "commands/archive_extraction.hpp"

#include <zip.h>

#include <memory>

#include "commands/destination.hpp"
#include "commands/entry_copy.hpp"
#include "commands/entry_path.hpp"
#include "commands/utf8_flags.hpp"
#include "commands/zip_reader_error.hpp"

namespace tolva {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive over `bytes`, which must outlive it (the reader does not copy them).
shell::Result<Archive> open_archive(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (source) zip_source_free(source);
    std::string text = "Failed to read zip: " + describe_zip_error(&error);
    zip_error_fini(&error);
    return shell::make_error(std::move(text));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

// Opens entry `index` for reading its decompressed data. Only stored and deflated data is read;
// an encrypted entry is refused before its method is looked at.
shell::Result<Entry> open_entry(zip_t* archive, zip_uint64_t index) {
  auto failed = [index](const std::string& description) {
    return shell::make_error("Failed to read zip entry " + std::to_string(index) + ": " +
                             description);
  };
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) {
    return failed(describe_zip_error(zip_get_error(archive)));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return failed(unsupported_archive(kPasswordRequired));
  }
  if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    return failed(unsupported_archive(kMethodNotSupported));
  }
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (!entry) return failed(describe_zip_error(zip_get_error(archive)));
  return Entry(entry);
}

// The entry's name as text: UTF-8 when it was flagged (its flag taken off for the reader, which
// answers its bytes as stored), code page 437 otherwise, or the Info-ZIP Unicode Path field's
// name, which the reader puts in the place of either.
std::string entry_name(zip_t* archive, zip_uint64_t index, bool flagged_utf8) {
  const char* name =
      zip_get_name(archive, index, flagged_utf8 ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_STRICT);
  return lossy_utf8(name ? name : "");
}

}  // namespace

shell::Result<std::vector<std::string>> extract_archive(std::span<char> archive_bytes,
                                                        const shell::acl::CallScope& scope,
                                                        const std::string& dest_dir) {
  auto flagged = take_utf8_flags(archive_bytes);
  auto archive = open_archive(std::string_view(archive_bytes.data(), archive_bytes.size()));
  if (!archive) return archive.error();
  auto destination = Destination::prepare(scope, dest_dir);
  if (!destination) return destination.error();

  std::vector<std::string> written;
  EntryCopier copier;
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  // Known only when the reader found the same directory.
  if (flagged && flagged->size() != static_cast<std::size_t>(count)) flagged.reset();
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    auto entry = open_entry(archive->get(), index);
    if (!entry) return entry.error();
    auto parts = entry_path_parts(entry_name(archive->get(), index, flagged && (*flagged)[index]));
    if (!parts) continue;
    auto file = destination->create_file(*parts);
    if (!file) return file.error();
    auto copied = copier.copy(entry->get(), std::move(file).value());
    if (!copied) {
      return shell::make_error("Failed to write " + destination->shown_path(*parts) + ": " +
                               copied.message());
    }
    written.push_back(join_parts(*parts));
  }
  return written;
}

}  // namespace tolva
