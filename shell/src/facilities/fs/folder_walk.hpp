// Depth-first through everything below a folder, following no link: each folder entry is opened
// inside the one holding it, with O_NOFOLLOW, so the walk stays in the tree it started in. A walk
// holds a few descriptors at a time however deep the tree is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "facilities/fs/folder_reading.hpp"
#include "shell/result.hpp"

namespace shell::fs_detail {

class FolderVisitor {
 public:
  virtual ~FolderVisitor() = default;
  // An entry of `folder` that is not a folder (a file, a link, a device...).
  virtual Status entry(int folder, const FolderItem& item, const std::filesystem::path& shown) = 0;
  // A folder below the start, before its content is visited.
  virtual Status entering(const std::filesystem::path& /*shown*/) { return {}; }
  // A folder whose content has all been visited; `parent` holds it under `name`.
  virtual Status left(int /*parent*/, const std::string& /*name*/,
                      const std::filesystem::path& /*shown*/) {
    return {};
  }
};

// Visits the content of the folder `name` inside `parent`, then leaves it. `shown` is the path
// that failures name, each as a `step` error. An entry gone before it is reached is skipped; the
// first failure of the walk or the visitor ends it.
Status walk_folder(int parent, const std::string& name, const std::filesystem::path& shown,
                   std::string_view step, FolderVisitor& visitor);

}  // namespace shell::fs_detail
