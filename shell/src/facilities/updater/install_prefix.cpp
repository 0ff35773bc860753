#include "facilities/updater/install_prefix.hpp"

#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace shell::updater {

namespace {

namespace fs = std::filesystem;

bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// The listed files and every folder on their way.
struct ProgramFiles {
  std::set<std::string> files;
  std::set<std::string> folders;
};

Result<ProgramFiles> read_program_files(const fs::path& list, const fs::path& prefix) {
  std::ifstream in(list);
  if (!in)
    return make_error("the install prefix " + prefix.string() +
                      " has no list of the program's files (" + list.string() + ")");
  ProgramFiles program;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    fs::path file = fs::path(line).lexically_normal();
    program.files.insert(file.generic_string());
    for (fs::path folder = file.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      program.folders.insert(folder.generic_string());
    }
  }
  return program;
}

// Every entry of the prefix must be a listed file or a folder on the way to one: the update
// moves the whole prefix away, and what else lives there would go with it.
Status holds_only_program_files(const fs::path& prefix, const ProgramFiles& program) {
  std::error_code error;
  fs::recursive_directory_iterator entries(prefix, error);
  for (; !error && entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::string relative = entry.path().lexically_relative(prefix).generic_string();
    bool folder = entry.is_directory(error) && !entry.is_symlink(error);
    bool known = program.files.contains(relative) || (folder && program.folders.contains(relative));
    if (!known) {
      return make_error("the install prefix " + prefix.string() +
                        " also holds files that are not the program's (" + relative +
                        "); an update replaces the whole prefix, so it is only installed into a "
                        "prefix of the program's own");
    }
  }
  if (error) {
    return make_error("failed to read the install prefix " + prefix.string() + ": " +
                      error.message());
  }
  return {};
}

}  // namespace

std::filesystem::path desktop_entry(std::string_view identifier) {
  return fs::path("share") / "applications" / (std::string(identifier) + ".desktop");
}

std::filesystem::path installed_files_list(std::string_view identifier) {
  return fs::path("share") / std::string(identifier) / "installed-files";
}

Result<std::filesystem::path> find_install_prefix(const std::filesystem::path& executable,
                                                  std::string_view identifier) {
  fs::path bin = executable.parent_path();
  fs::path prefix = bin.parent_path();
  if (bin.filename() != "bin" || prefix.empty() || prefix == prefix.root_path() ||
      !is_plain_file(prefix / desktop_entry(identifier))) {
    return make_error("the running program " + executable.string() +
                      " is not an installed copy: it does not lie in the bin folder of an install "
                      "prefix holding " +
                      desktop_entry(identifier).string());
  }
  auto program = read_program_files(prefix / installed_files_list(identifier), prefix);
  if (!program) return program.error();
  if (Status only = holds_only_program_files(prefix, *program); !only) return only.error();
  return prefix;
}

}  // namespace shell::updater
