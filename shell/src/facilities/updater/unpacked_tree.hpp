// What an unpacked update package must hold before it may take the installed prefix's place: a
// signed package of another layout or another version would otherwise replace the program with
// something that does not run, or with an older copy than the one offered.
#pragma once

#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace shell::updater {

struct ExpectedTree {
  std::filesystem::path executable;  // relative to the tree: bin/<the running executable's name>
  std::string identifier;
  std::string version;  // the offered version, as the check read it
};

// The version file that the package script writes into the prefix, relative to it:
// "share/<identifier>/version", holding the version and a line feed.
std::filesystem::path version_file(std::string_view identifier);

// The tree holds the executable (a plain file one may run), the desktop entry, the program's
// file list and a version file naming the offered version; otherwise an error saying what is
// wrong.
Status check_unpacked_tree(const std::filesystem::path& tree, const ExpectedTree& expected);

}  // namespace shell::updater
