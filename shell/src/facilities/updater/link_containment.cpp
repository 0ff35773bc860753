#include "facilities/updater/link_containment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace shell::updater {

namespace {

// The kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> components(std::string_view path) {
  std::deque<std::string> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    parts.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::filesystem::path below(const std::filesystem::path& root,
                            const std::vector<std::string>& parts) {
  std::filesystem::path path = root;
  for (const auto& part : parts) path /= part;
  return path;
}

bool is_link(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool read_link(const std::filesystem::path& path, std::string& target) {
  std::error_code failed;
  target = std::filesystem::read_symlink(path, failed).string();
  return !failed;
}

}  // namespace

bool link_stays_inside(const std::filesystem::path& root, std::vector<std::string> folder,
                       std::string_view target) {
  if (target.starts_with('/')) return false;
  auto pending = components(target);
  int links_left = kMaxLinks;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (folder.empty()) return false;
      folder.pop_back();
      continue;
    }
    folder.push_back(part);
    auto here = below(root, folder);
    if (!is_link(here)) continue;
    folder.pop_back();
    std::string next;
    if (--links_left < 0 || !read_link(here, next) || next.starts_with('/')) return false;
    auto inner = components(next);
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return true;
}

}  // namespace shell::updater
