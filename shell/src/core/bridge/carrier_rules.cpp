#include "core/bridge/carrier_rules.hpp"

#include <system_error>

#include "shell/config.hpp"

namespace shell {

namespace {

constexpr std::string_view kCallPaths[] = {"/.shell/ipc/", "/.shell/chunks/"};
constexpr std::string_view kResultPath = "/.shell/result/";

// A name after the prefix, and no way out of it.
bool names_one_item(std::string_view path, std::string_view prefix) {
  if (!path.starts_with(prefix) || path.size() == prefix.size()) return false;
  return path.substr(prefix.size()).find('/') == std::string_view::npos;
}

}  // namespace

bool carrier_offered_to(std::string_view frame_uri, bool main_frame, std::string_view app_origin) {
  return main_frame && !app_origin.empty() && within_origin(frame_uri, app_origin);
}

bool carrier_takes(std::string_view path, std::string_view method) {
  if (method == "POST") {
    for (std::string_view prefix : kCallPaths) {
      if (names_one_item(path, prefix)) return true;
    }
    return false;
  }
  return method == "GET" && names_one_item(path, kResultPath);
}

Result<std::filesystem::path> carrier_folder(const std::filesystem::path& executable,
                                             std::string_view identifier) {
  namespace fs = std::filesystem;
  const fs::path bin = executable.parent_path();
  const fs::path folder = bin.filename() == "bin" ? bin.parent_path() / "lib" /
                                                        std::string(identifier) / "web-extensions"
                                                  : bin / "web-extensions";
  std::error_code error;
  const fs::path file = folder / kCarrierFileName;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) {
    return make_error("the web-process extension " + file.string() + " is missing");
  }
  return folder;
}

}  // namespace shell
