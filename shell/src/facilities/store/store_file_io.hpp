// Reading and writing one store file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/facility.hpp"

namespace shell::store {

// The object a store file holds; an empty object when the file is missing, unreadable, not JSON
// or holds something other than an object.
Json read_store_object(const std::filesystem::path& path);

// Two-space indentation, members in ascending name order, no line feed at the end.
std::string format_store_object(const Json& object);

// Replaces `path` whole with `contents`: written to a new file in the same folder, flushed to
// disk and renamed over the old one, so a crash leaves either the old file or the new one. The
// folder is created when missing; a replaced file keeps its permission bits, a new one is 0600.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace shell::store
