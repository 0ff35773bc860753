// Desktop services that facilities use without knowing the toolkit behind them. The platform's
// backend (GTK here) implements this; every method is called on the main thread unless it says
// otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"
#include "shell/tray.hpp"

namespace shell {

enum class DialogKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Info;
  // Empty: the platform's single acknowledgement button. Otherwise the labels, affirmative first.
  std::vector<std::string> buttons;
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::filesystem::path> default_path;
};

// The application's standard folders.
struct StandardFolders {
  std::filesystem::path home;
  std::filesystem::path documents;
  std::filesystem::path desktop;
  std::filesystem::path app_config;
  std::filesystem::path app_data;
  std::filesystem::path app_local_data;
  std::filesystem::path app_cache;
  std::filesystem::path app_log;
  std::filesystem::path temp;
};

// The permission table's folder variables for these folders.
acl::FolderVariables folder_variables(const StandardFolders& folders);

enum class WatchEventKind { Create, Modify, Remove, Rename, Any };

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Any;
  std::vector<std::filesystem::path> paths;
};

// A live folder watch; destroying it stops the watch.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

struct WindowInfo {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool visible = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool resizable = true;
  double scale_factor = 1.0;
};

// The colour scheme the program's own native surfaces (dialogs, pickers) are drawn in.
enum class Theme { Light, Dark };

class Platform {
 public:
  virtual ~Platform() = default;

  virtual const StandardFolders& folders() const = 0;

  // Adds a script run at document start in every page of the program (before windows exist).
  virtual void add_init_script(std::string source) = 0;

  // Answers the label pressed (the acknowledgement label when no buttons were given).
  virtual void message_dialog(const std::string& window, MessageDialogOptions options,
                              std::function<void(std::string label)> done) = 0;
  // Answers the picked paths, or nothing when cancelled.
  virtual void open_dialog(const std::string& window, OpenDialogOptions options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;

  virtual Status open_path(const std::string& path, const std::optional<std::string>& with) = 0;
  virtual Status open_url(const std::string& url, const std::optional<std::string>& with) = 0;
  virtual Status reveal_items(const std::vector<std::string>& paths) = 0;

  // Watches one folder (not recursive); `on_event` runs on the main thread.
  virtual Result<std::unique_ptr<FolderWatch>> watch_folder(
      const std::filesystem::path& folder, std::function<void(WatchEvent)> on_event) = 0;

  virtual Status window_show(const std::string& label) = 0;
  virtual Status window_hide(const std::string& label) = 0;
  virtual Status window_focus(const std::string& label) = 0;
  virtual Status window_unminimize(const std::string& label) = 0;
  virtual Result<WindowInfo> window_info(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Draws the program's native surfaces in `theme`, or as the desktop draws them when none.
  virtual Status set_theme(std::optional<Theme> theme) {
    (void)theme;
    return make_error("this platform cannot change its colour scheme");
  }

  // Shows an icon with its menu in the desktop's status area, kept until the program ends. No
  // status area on the desktop yet is no error: the icon appears once one starts.
  virtual Status create_tray_icon(TrayIconOptions options) {
    (void)options;
    return make_error("this platform has no tray");
  }
};

}  // namespace shell
