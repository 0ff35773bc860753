// Reading the folder being packed.
#include "source_files.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pack_assets {
namespace fs = std::filesystem;

namespace {

shell::Result<std::vector<std::uint8_t>> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell::make_error("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  // Reaching end of file is normal here; only bad(), a stream-level read error, fails the read.
  if (in.bad()) return shell::make_error("cannot read " + path.string());
  return bytes;
}

shell::Status add_folder_files(const fs::path& dir, std::vector<SourceFile>& files) {
  std::error_code error;
  // The error_code overloads keep filesystem failures from throwing; a missing path and an
  // unreadable one both report "not a folder".
  if (!fs::is_directory(dir, error)) return shell::make_error("not a folder: " + dir.string());
  // The loop stops at the first listing error, which is reported once the loop ends.
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (!it->is_regular_file()) continue;
    auto bytes = read_bytes(it->path());
    if (!bytes) return bytes.error();
    // The key is the path relative to dir with "/" separators, e.g. dir "web" and file
    // "web/js/app.js" give "/js/app.js".
    files.push_back({"/" + it->path().lexically_relative(dir).generic_string(), std::move(*bytes)});
  }
  if (error) return shell::make_error("cannot list " + dir.string() + ": " + error.message());
  return {};
}

}  // namespace

shell::Result<std::vector<SourceFile>> read_source_files(const std::vector<fs::path>& dirs) {
  std::vector<SourceFile> files;
  for (const auto& dir : dirs) {
    if (auto added = add_folder_files(dir, files); !added) return added.error();
  }
  // Sorting also puts equal keys next to each other, which is what lets adjacent_find below spot a
  // file present in two folders.
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  auto same = std::adjacent_find(files.begin(), files.end(),
                                 [](const auto& a, const auto& b) { return a.key == b.key; });
  if (same != files.end()) return shell::make_error("more than one folder holds " + same->key);
  return files;
}

std::string page_key(std::string_view page) {
  return page.starts_with('/') ? std::string(page) : "/" + std::string(page);
}

const SourceFile* find_file(const std::vector<SourceFile>& files, std::string_view key) {
  auto it = std::find_if(files.begin(), files.end(),
                         [key](const SourceFile& file) { return file.key == key; });
  // A linear scan; the pointer stays valid only while the vector is not changed.
  return it == files.end() ? nullptr : &*it;
}

std::string_view as_text(const SourceFile& file) {
  // The view borrows file.bytes and must not outlive the file or a change to its bytes.
  return {reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()};
}

}  // namespace pack_assets
