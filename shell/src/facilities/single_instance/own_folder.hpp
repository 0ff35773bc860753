// Where the guard goes when another user holds the socket path in the shared folder: a folder of
// this user's own that nobody else may enter, so nobody else can take that path too.
#pragma once

#include <filesystem>
#include <optional>

namespace shell::single_instance {

// Whether `folder` is a folder (not a link) of this user that no other user may enter or write.
bool is_private_folder(const std::filesystem::path& folder);

// $XDG_RUNTIME_DIR (`runtime_dir`, may be null) when it is an absolute private folder, else
// `fallback` when it is one. Nothing otherwise: the fallback is only looked at, not made.
std::optional<std::filesystem::path> find_own_folder(const char* runtime_dir,
                                                     const std::filesystem::path& fallback);

// As find_own_folder, but makes `fallback` (0700, with its missing parents) when it is needed and
// missing, and narrows it to 0700 when it is this user's but open to others.
std::optional<std::filesystem::path> make_own_folder(const char* runtime_dir,
                                                     const std::filesystem::path& fallback);

}  // namespace shell::single_instance
