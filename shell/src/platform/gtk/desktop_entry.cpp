#include "platform/gtk/desktop_entry.hpp"

#include <glib.h>

#include <algorithm>
#include <system_error>

namespace shell::gtk {

namespace {

namespace fs = std::filesystem;

// Characters that make a launcher split or interpret an unquoted Exec argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
// Characters that must be escaped with a backslash inside a quoted Exec argument.
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_utf8(std::string_view text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// A value of the entry's string type: a backslash is written twice (applied after the Exec
// quoting, so a backslash inside quotes ends up as four).
std::string escaped_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

Result<std::string> plain_value(std::string_view text, std::string_view key) {
  if (!is_utf8(text) || has_control_character(text)) {
    return make_error("the " + std::string(key) + " cannot be written in a desktop entry");
  }
  return escaped_value(text);
}

}  // namespace

Result<std::string> exec_argument(std::string_view argument) {
  if (!is_utf8(argument) || has_control_character(argument)) {
    return make_error("the path " + std::string(argument) +
                      " cannot be written in a desktop entry");
  }
  const bool quote =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  std::string exec;
  if (quote) exec += '"';
  for (char c : argument) {
    if (c == '%') {
      exec += "%%";
      continue;
    }
    if (quote && kEscapedInQuotes.find(c) != std::string_view::npos) exec += '\\';
    exec += c;
  }
  if (quote) exec += '"';
  return escaped_value(exec);
}

Result<std::string> link_handler_entry_text(const LinkHandlerEntry& entry) {
  // GIO looks the program up before it undoes the doubled "%", and so never finds it.
  if (entry.executable.string().find('%') != std::string::npos) {
    return make_error("the path " + entry.executable.string() +
                      " holds a \"%\", which the desktop cannot start a program from");
  }
  auto exec = exec_argument(entry.executable.string());
  if (!exec) return exec.error();
  auto name = plain_value(entry.name, "program's name");
  if (!name) return name.error();
  auto icon = plain_value(entry.icon, "program's icon name");
  if (!icon) return icon.error();
  auto wm_class = plain_value(entry.startup_wm_class, "window class");
  if (!wm_class) return wm_class.error();
  std::string types;
  for (const auto& scheme : entry.schemes) {
    auto type = plain_value(scheme, "link scheme");
    if (!type) return type.error();
    types += "x-scheme-handler/" + *type + ";";
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         *name +
         "\n"
         "Icon=" +
         *icon +
         "\n"
         "Exec=" +
         *exec +
         " %u\n"
         "MimeType=" +
         types +
         "\n"
         "NoDisplay=true\n"
         "Terminal=false\n" +
         (wm_class->empty() ? "" : "StartupWMClass=" + *wm_class + "\n");
}

std::optional<fs::path> installed_entry(const fs::path& executable, std::string_view desktop_id) {
  const fs::path bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  fs::path entry = bin.parent_path() / "share" / "applications" / fs::path(desktop_id);
  std::error_code error;
  if (!fs::is_regular_file(entry, error)) return std::nullopt;
  return entry;
}

}  // namespace shell::gtk
