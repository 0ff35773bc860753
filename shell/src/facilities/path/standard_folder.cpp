#include "facilities/path/standard_folder.hpp"

#include <array>
#include <string>
#include <utility>

namespace shell::path_detail {
namespace {

using FolderMember = std::filesystem::path StandardFolders::*;

constexpr std::array<std::pair<std::string_view, FolderMember>, 9> kFolders = {{
    {"document", &StandardFolders::documents},
    {"appConfig", &StandardFolders::app_config},
    {"appData", &StandardFolders::app_data},
    {"appLocalData", &StandardFolders::app_local_data},
    {"appCache", &StandardFolders::app_cache},
    {"appLog", &StandardFolders::app_log},
    {"home", &StandardFolders::home},
    {"desktop", &StandardFolders::desktop},
    {"temp", &StandardFolders::temp},
}};

}  // namespace

Result<std::filesystem::path> standard_folder(const StandardFolders& folders, std::string_view id) {
  for (const auto& [name, member] : kFolders) {
    if (name != id) continue;
    const std::filesystem::path& folder = folders.*member;
    if (folder.empty()) {
      return make_error("failed to resolve the " + std::string(id) +
                        " folder: the system names no such folder");
    }
    return folder;
  }
  return make_error("unknown directory " + std::string(id));
}

}  // namespace shell::path_detail
