#include "facilities/updater/unpacked_tree.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "facilities/updater/install_prefix.hpp"
#include "facilities/updater/release_version.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

Status missing(const fs::path& relative) {
  return make_error("the update package is not a complete installation: it holds no " +
                    relative.string());
}

// A plain file (no link) at `relative`; `runnable` asks for the owner's execute bit too.
Status holds_file(const fs::path& tree, const fs::path& relative, bool runnable = false) {
  struct stat status {};
  if (::lstat((tree / relative).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return missing(relative);
  }
  if (runnable && (status.st_mode & S_IXUSR) == 0) {
    return make_error("the update package's " + relative.string() + " is not executable");
  }
  return {};
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

Status holds_version(const fs::path& tree, std::string_view identifier,
                     const std::string& offered) {
  const fs::path relative = version_file(identifier);
  if (Status file = holds_file(tree, relative); !file) return file;
  std::ifstream in(tree / relative);
  std::ostringstream text;
  text << in.rdbuf();
  const std::string held = trimmed(text.str());
  auto version = parse_offered_version(held);
  if (!version) {
    return make_error("the update package's " + relative.string() + " holds no version");
  }
  auto wanted = parse_offered_version(offered);
  if (!wanted || compare_versions(*version, *wanted) != 0) {
    return make_error("the update package is version " + held + ", not the offered " + offered);
  }
  return {};
}

}  // namespace

fs::path version_file(std::string_view identifier) {
  return fs::path("share") / std::string(identifier) / "version";
}

Status check_unpacked_tree(const fs::path& tree, const ExpectedTree& expected) {
  if (Status executable = holds_file(tree, expected.executable, true); !executable) {
    return executable;
  }
  if (Status entry = holds_file(tree, desktop_entry(expected.identifier)); !entry) return entry;
  if (Status list = holds_file(tree, installed_files_list(expected.identifier)); !list) {
    return list;
  }
  return holds_version(tree, expected.identifier, expected.version);
}

}  // namespace shell::updater
