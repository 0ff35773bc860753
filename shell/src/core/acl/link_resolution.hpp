// Resolving the symbolic links of the part of a path that exists.
#pragma once

#include <filesystem>
#include <optional>

namespace shell::acl {

// Follows every symbolic link on the way, dangling ones included (a dangling link would let a
// created file land at its target), and keeps the part that does not exist as it is. nullopt
// for a relative path, a link loop, or a component that cannot be inspected.
std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& absolute);

}  // namespace shell::acl
