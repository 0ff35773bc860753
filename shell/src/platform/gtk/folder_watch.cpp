// Folder watching through GIO's file monitor (inotify), delivered on the main thread.
#include <gio/gio.h>

#include "platform/gtk/gtk_backend.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

std::string path_of(GFile* file) {
  if (!file) return {};
  return text_of(GCharPtr(g_file_get_path(file)));
}

WatchEventKind kind_of(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      return WatchEventKind::Create;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      return WatchEventKind::Remove;
    case G_FILE_MONITOR_EVENT_RENAMED:
      return WatchEventKind::Rename;
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      return WatchEventKind::Modify;
    default:
      return WatchEventKind::Any;
  }
}

class GioFolderWatch final : public FolderWatch {
 public:
  GioFolderWatch(GObjectPtr<GFileMonitor> monitor, std::function<void(WatchEvent)> on_event)
      : monitor_(std::move(monitor)), on_event_(std::move(on_event)) {
    handler_ = g_signal_connect(monitor_.get(), "changed", G_CALLBACK(changed_cb), this);
  }
  ~GioFolderWatch() override {
    g_signal_handler_disconnect(monitor_.get(), handler_);
    g_file_monitor_cancel(monitor_.get());
  }

 private:
  static void changed_cb(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event,
                         gpointer self) {
    auto* watch = static_cast<GioFolderWatch*>(self);
    WatchEvent out;
    out.kind = kind_of(event);
    if (event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED)
      return;
    out.paths.emplace_back(path_of(file));
    if (other) out.paths.emplace_back(path_of(other));
    // A failing handler loses this event, not the program.
    run_guarded([&] { watch->on_event_(std::move(out)); });
  }

  GObjectPtr<GFileMonitor> monitor_;
  std::function<void(WatchEvent)> on_event_;
  gulong handler_ = 0;
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> GtkBackend::watch_folder(
    const std::filesystem::path& folder, std::function<void(WatchEvent)> on_event) {
  auto file = adopt(g_file_new_for_path(folder.c_str()));
  GErrorSlot error;
  auto monitor =
      adopt(g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
  if (!monitor) return error.to_error("failed to watch " + folder.string());
  return std::unique_ptr<FolderWatch>(
      std::make_unique<GioFolderWatch>(std::move(monitor), std::move(on_event)));
}

}  // namespace shell::gtk
