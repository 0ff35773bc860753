// Unpacking an update package: a gzip-compressed tar archive whose entries all lie in one
// top-level folder, which becomes the extraction folder itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/result.hpp"

namespace shell::updater {

// Writes each entry of `archive` to `destination` (an existing folder, normally empty) at its
// path without the first component, creating folders as needed. Files, folders, symbolic links
// and hard links only; an absolute path, a ".." component or a link that leads outside
// `destination` fails the whole unpacking. After a failure `destination` may hold part of the
// archive: the caller removes it.
Status unpack_update_package(std::span<const std::uint8_t> archive,
                             const std::filesystem::path& destination);

}  // namespace shell::updater
