// A folder watch as a resource of the page ("fs:watch"), closed with "resources:close".
//
// Each change is delivered on the page's channel as {"type": kind, "paths": [full paths]},
// kind being "create", "modify", "remove", "rename" or "any". Changes of the same paths are
// collected: one message goes out once `delay` has passed without a further change of those
// paths, with the kind of the last change.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/timers/timer_service.hpp"
#include "shell/facility.hpp"
#include "shell/platform.hpp"

namespace shell::fs_detail {

// "create", "modify", "remove", "rename", "any".
std::string_view watch_kind_word(WatchEventKind kind);

class EventDebouncer : public std::enable_shared_from_this<EventDebouncer> {
 public:
  // The context's timers outlive this.
  EventDebouncer(Context& context, std::chrono::milliseconds delay, Channel channel);
  ~EventDebouncer();

  // On the main thread, where the platform reports changes.
  void add(WatchEvent event);
  // No message goes out after this returns.
  void stop();

 private:
  using Key = std::vector<std::filesystem::path>;
  struct Pending {
    WatchEventKind kind = WatchEventKind::Any;
    std::uint64_t generation = 0;
    timers::TimerService::TimerId timer = 0;
  };

  void deliver(const Key& paths, std::uint64_t generation);

  Context& context_;
  timers::TimerService& timers_;
  const std::chrono::milliseconds delay_;
  const Channel channel_;
  std::mutex mutex_;
  std::map<Key, Pending> pending_;
  std::uint64_t next_generation_ = 1;
  bool stopped_ = false;
};

class FolderWatchResource final : public Resource {
 public:
  // Watches each folder through the platform; fails with the platform's text.
  static Result<std::shared_ptr<FolderWatchResource>> start(
      Context& context, const std::vector<std::filesystem::path>& folders,
      std::shared_ptr<EventDebouncer> debouncer);

  ~FolderWatchResource() override;
  // Stops delivery, cancels the collected changes and ends the platform watches (main thread).
  void close() override;

 private:
  FolderWatchResource(std::shared_ptr<EventDebouncer> debouncer,
                      std::vector<std::unique_ptr<FolderWatch>> watches);

  std::mutex mutex_;
  std::shared_ptr<EventDebouncer> debouncer_;
  std::vector<std::unique_ptr<FolderWatch>> watches_;
};

}  // namespace shell::fs_detail
