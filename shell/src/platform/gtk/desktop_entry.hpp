// Desktop entries (freedesktop.org Desktop Entry files) of a program that handles link schemes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::gtk {

struct LinkHandlerEntry {
  std::string desktop_id;  // file name, "<identifier>.desktop"
  std::string name;
  std::string icon;                  // an icon name, or an image's absolute path
  std::vector<std::string> schemes;  // bare scheme names, "tolvahelper"
  std::filesystem::path executable;
  // The class of the program's windows, by which docks match them with the entry; none if empty.
  std::string startup_wm_class;
};

// `argument` as one argument of an Exec key: quoted when it holds a reserved character, with "%"
// doubled and the value's own escapes applied, so a launcher hands it over unchanged. Fails for a
// text that is not UTF-8 or holds a control character, which no Exec key can carry.
Result<std::string> exec_argument(std::string_view argument);

// The entry's text: an application that is not shown in menus, runs `executable` with the link
// (%u) and declares x-scheme-handler/<scheme> for each scheme. Fails for a program path that holds
// a "%", which GIO cannot launch.
Result<std::string> link_handler_entry_text(const LinkHandlerEntry& entry);

// The program's own entry of an install prefix: <prefix>/share/applications/<desktop_id>, when
// `executable` is <prefix>/bin/<name> and that entry is a regular file.
std::optional<std::filesystem::path> installed_entry(const std::filesystem::path& executable,
                                                     std::string_view desktop_id);

}  // namespace shell::gtk
