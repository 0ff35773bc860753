/*
 * Resolves symbolic links component by component from a queue of pending names. A link's target
 * components go to the front of the queue, so they are resolved before what followed the link; an
 * absolute target restarts from the root and a relative one continues from the link's folder. ".."
 * drops the last resolved component, which is already link-free. Missing components are appended
 * as they stand, and so is everything after them.
 */
#include "core/acl/link_resolution.hpp"

#include <deque>
#include <string>
#include <system_error>

namespace shell::acl {
namespace {

constexpr int kMaxLinkHops = 40;  // the kernel's own limit

void push_front_components(std::deque<std::string>& pending, const std::filesystem::path& path) {
  std::deque<std::string> front;
  // relative_path drops the root, so only names are queued.
  for (const auto& element : path.relative_path()) front.push_back(element.string());
  pending.insert(pending.begin(), front.begin(), front.end());
}

}  // namespace

std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& absolute) {
  namespace fs = std::filesystem;
  if (!absolute.is_absolute()) return std::nullopt;
  std::deque<std::string> pending;
  push_front_components(pending, absolute);
  fs::path resolved = absolute.root_path();
  int hops = 0;

  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Applied to the resolved path, so "/l/.." with /l linking to /x/y gives /x.
      resolved = resolved.parent_path();
      continue;
    }
    fs::path candidate = resolved / name;
    std::error_code error;
    const auto status = fs::symlink_status(candidate, error);
    if (status.type() == fs::file_type::not_found) {  // also below a missing folder or a file
      resolved = std::move(candidate);
      continue;
    }
    // Any inspection failure other than a missing entry refuses the whole path.
    if (error) return std::nullopt;
    if (!fs::is_symlink(status)) {
      resolved = std::move(candidate);
      continue;
    }
    if (++hops > kMaxLinkHops) return std::nullopt;
    const fs::path target = fs::read_symlink(candidate, error);
    if (error) return std::nullopt;
    // For a relative target, resolved is left at the link's folder, which the target's names then
    // extend.
    if (target.is_absolute()) resolved = target.root_path();
    push_front_components(pending, target);
  }
  return resolved;
}

}  // namespace shell::acl
