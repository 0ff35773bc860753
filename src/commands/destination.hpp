// The folder an archive is unpacked into. Entry files are reached with the no-link walk from the
// folder's resolved path, so a symbolic link standing inside it cannot carry a write elsewhere.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/no_link_walk.hpp"
#include "shell/result.hpp"

namespace tolva {

class Destination {
 public:
  // `folder` as the file facility would let the page write into it: a file made there must lie in
  // `scope`, with the links of the path resolved as that facility resolves them. Answers the
  // folder with its links resolved, or fails with "Failed to create destination: forbidden path:
  // {folder}".
  static shell::Result<std::filesystem::path> checked_folder(const shell::acl::CallScope& scope,
                                                             const std::string& folder);

  // Makes `folder` with every missing ancestor (an existing folder is reused), once it passes
  // checked_folder, and checks it again where it then stands. Fails with "Failed to create
  // destination: {cause}".
  static shell::Result<Destination> prepare(const shell::acl::CallScope& scope,
                                            const std::string& folder);

  // The path shown in messages for `parts` below the folder.
  std::string shown_path(const std::vector<std::string>& parts) const;

  // Creates or truncates the file named by `parts`, making its missing parent folders first.
  // Fails with "Failed to create directory {folder}: …" or "Failed to create {file}: …".
  shell::Result<shell::Fd> create_file(const std::vector<std::string>& parts) const;

 private:
  Destination(std::filesystem::path shown, std::filesystem::path resolved)
      : shown_(std::move(shown)), resolved_(std::move(resolved)) {}

  std::filesystem::path shown_;     // as the caller named it
  std::filesystem::path resolved_;  // absolute, links resolved: where the walks start
};

}  // namespace tolva
