// A Context and Platform for facility tests: real resource table, event bus and permission
// checks; tasks run when the test drains them; dialogs answer from a script; the opener records.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge/event_bus.hpp"
#include "bridge/resource_table.hpp"
#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/platform.hpp"
#include "timers/timer_service.hpp"

namespace shell::testing {

// A temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shell-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ChannelMessage {
  std::string window;
  std::uint32_t id;
  Json message;
  std::uint64_t page_load = 0;  // the page load that opened the channel, when known
};

class FakeWatch final : public FolderWatch {
 public:
  explicit FakeWatch(std::function<void()> on_destroy) : on_destroy_(std::move(on_destroy)) {}
  ~FakeWatch() override { on_destroy_(); }

 private:
  std::function<void()> on_destroy_;
};

class FakeContext : public Context, public Platform {
 public:
  // Standard folders live under `root`; the permission table is empty unless given.
  explicit FakeContext(const std::filesystem::path& root, acl::PermissionTable table = {})
      : acl_(std::move(table), folder_variables(folders_for(root))) {
    folders_ = folders_for(root);
    config_.identity.product_name = "Tolva Helper";
    config_.identity.version_text = "2.0.0";
    config_.identity.identifier = "com.brenmark.tolva-helper";
  }

  static StandardFolders folders_for(const std::filesystem::path& root) {
    StandardFolders f;
    f.home = root;
    f.documents = root / "Documents";
    f.desktop = root / "Desktop";
    f.app_config = root / "config" / "com.brenmark.tolva-helper";
    f.app_data = root / "data" / "com.brenmark.tolva-helper";
    f.app_local_data = f.app_data;
    f.app_cache = root / "cache" / "com.brenmark.tolva-helper";
    f.app_log = root / "state" / "com.brenmark.tolva-helper";
    f.temp = root / "tmp";
    return f;
  }

  // --- test controls ---

  // Runs queued main-thread tasks (and those they queue) until none is left.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (main_tasks_.empty()) return;
        task = std::move(main_tasks_.front());
        main_tasks_.pop_front();
      }
      task();
    }
  }

  // Calls one operation of `facility` as the page would and returns its answer once given.
  // Spawned work runs on real threads; the main queue is drained until the answer arrives.
  Result<Reply> call(Facility& facility, const std::string& operation, Json args = Json::object(),
                     std::optional<Bytes> body = std::nullopt, Caller caller = {"main", true}) {
    std::string command = std::string(facility.name()) + ":" + operation;
    auto scope = acl_.authorize(command, caller.window, caller.local_content);
    if (!scope) return scope.error();
    auto answer = std::make_shared<std::optional<Result<Reply>>>();
    auto mutex = std::make_shared<std::mutex>();
    Responder respond([answer, mutex](Result<Reply> reply) {
      std::lock_guard lock(*mutex);
      answer->emplace(std::move(reply));
    });
    Invocation invocation{command,
                          operation,
                          Payload{std::move(args), std::move(body)},
                          caller,
                          std::move(scope).value(),
                          respond};
    facility.invoke(*this, std::move(invocation));
    for (int spins = 0; spins < 200000; ++spins) {
      drain();
      {
        std::lock_guard lock(*mutex);
        if (answer->has_value()) return std::move(**answer);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return make_error("no answer");
  }

  // What was sent to page-side channels so far.
  std::vector<ChannelMessage> channel_messages() {
    std::lock_guard lock(mutex_);
    return channel_messages_;
  }

  std::deque<std::string> dialog_answers;  // labels answered in order
  std::deque<std::optional<std::vector<std::string>>> picker_answers;
  std::vector<MessageDialogOptions> dialogs_shown;
  std::vector<std::string> opened;  // "path:..." / "url:..." / "reveal:..."
  std::vector<LogRecord> records;
  std::vector<std::string> window_calls;  // "show:main", "focus:main", ...
  std::map<std::filesystem::path, std::function<void(WatchEvent)>> watches;
  int exit_code = -1;
  bool restarted = false;
  // What facility() finds by name; the test owns them and sets them up.
  std::map<std::string, Facility*, std::less<>> facilities;

  // Delivers a folder event to the watch of `folder`.
  void fire_watch(const std::filesystem::path& folder, WatchEvent event) {
    auto it = watches.find(folder);
    if (it != watches.end()) it->second(std::move(event));
  }

  // --- Context ---
  const Config& config() const override { return config_; }
  Config& mutable_config() { return config_; }
  ResourceTable& resources() override { return resources_; }
  EventBus& events() override { return events_; }
  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  void run_on_main(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_tasks_.push_back(std::move(task));
  }
  timers::TimerService& timers() override { return timers_; }
  acl::Acl& acl() override { return acl_; }
  Platform& platform() override { return *this; }
  void send_channel_message(const std::string& window, std::uint32_t id, Json message) override {
    std::lock_guard lock(mutex_);
    channel_messages_.push_back({window, id, std::move(message)});
  }
  void send_page_channel_text(const std::string& window, std::uint64_t page_load, std::uint32_t id,
                              std::string text) override {
    std::lock_guard lock(mutex_);
    channel_messages_.push_back({window, id, Json::parse(text, nullptr, false), page_load});
  }
  void log(LogLevel level, std::string_view target, std::string message) override {
    std::lock_guard lock(mutex_);
    records.push_back(LogRecord{level, std::string(target), std::move(message)});
  }
  void set_logger(std::shared_ptr<Logger> logger) override { logger_ = std::move(logger); }
  const std::vector<std::string>& args() const override { return args_; }
  void exit(int code) override { exit_code = code; }
  Status restart() override {
    restarted = true;
    return {};
  }
  Facility* facility(std::string_view name) override {
    auto found = facilities.find(name);
    return found == facilities.end() ? nullptr : found->second;
  }

  // --- Platform ---
  const StandardFolders& folders() const override { return folders_; }
  void add_init_script(std::string source) override { init_scripts.push_back(std::move(source)); }
  void message_dialog(const std::string&, MessageDialogOptions options,
                      std::function<void(std::string)> done) override {
    dialogs_shown.push_back(options);
    std::string label = "OK";
    if (!dialog_answers.empty()) {
      label = dialog_answers.front();
      dialog_answers.pop_front();
    }
    run_on_main([done = std::move(done), label] { done(label); });
  }
  void open_dialog(const std::string&, OpenDialogOptions,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    std::optional<std::vector<std::string>> answer;
    if (!picker_answers.empty()) {
      answer = picker_answers.front();
      picker_answers.pop_front();
    }
    run_on_main([done = std::move(done), answer] { done(answer); });
  }
  Status open_path(const std::string& path, const std::optional<std::string>&) override {
    opened.push_back("path:" + path);
    return {};
  }
  Status open_url(const std::string& url, const std::optional<std::string>&) override {
    opened.push_back("url:" + url);
    return {};
  }
  Status reveal_items(const std::vector<std::string>& paths) override {
    for (const auto& p : paths) opened.push_back("reveal:" + p);
    return {};
  }
  Result<std::unique_ptr<FolderWatch>> watch_folder(
      const std::filesystem::path& folder, std::function<void(WatchEvent)> on_event) override {
    watches[folder] = std::move(on_event);
    return std::unique_ptr<FolderWatch>(
        std::make_unique<FakeWatch>([this, folder] { watches.erase(folder); }));
  }
  Status window_show(const std::string& label) override { return window_call("show", label); }
  Status window_hide(const std::string& label) override { return window_call("hide", label); }
  Status window_focus(const std::string& label) override { return window_call("focus", label); }
  Status window_unminimize(const std::string& label) override {
    return window_call("unminimize", label);
  }
  Result<WindowInfo> window_info(const std::string& label) override {
    WindowInfo info;
    info.label = label;
    info.title = "Tolva Helper";
    info.width = 1024;
    info.height = 768;
    info.visible = true;
    return info;
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }
  Status set_theme(std::optional<Theme> theme) override {
    const char* name = !theme ? "desktop" : *theme == Theme::Dark ? "dark" : "light";
    window_calls.push_back(std::string("theme:") + name);
    return {};
  }

  std::vector<std::string> init_scripts;

 private:
  Status window_call(const char* what, const std::string& label) {
    window_calls.push_back(std::string(what) + ":" + label);
    return {};
  }

  Config config_;
  StandardFolders folders_;
  acl::Acl acl_;
  timers::TimerService timers_;  // outlives the handles, whose waiting tasks it holds
  LockedResourceTable resources_;
  RoutingEventBus events_;
  std::shared_ptr<Logger> logger_;
  std::vector<std::string> args_{"tolva-helper"};
  std::mutex mutex_;
  std::deque<std::function<void()>> main_tasks_;
  std::vector<ChannelMessage> channel_messages_;
};

// A permission table granting `keys` to window "main", each with the given path/URL scope.
inline acl::PermissionTable grant_all(const std::vector<std::string>& keys,
                                      acl::ScopeLists scope = {}) {
  acl::PermissionTable table;
  table.command_scopes[1] = std::move(scope);
  for (const auto& key : keys) {
    acl::Grant grant;
    grant.windows = {"main"};
    grant.scope = 1;
    table.operations[key].push_back(grant);
  }
  return table;
}

}  // namespace shell::testing
