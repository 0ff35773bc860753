#include "facilities/fs/folder_watch_resource.hpp"

namespace shell::fs_detail {

std::string_view watch_kind_word(WatchEventKind kind) {
  switch (kind) {
    case WatchEventKind::Create:
      return "create";
    case WatchEventKind::Modify:
      return "modify";
    case WatchEventKind::Remove:
      return "remove";
    case WatchEventKind::Rename:
      return "rename";
    case WatchEventKind::Any:
      break;
  }
  return "any";
}

EventDebouncer::EventDebouncer(Context& context, std::chrono::milliseconds delay, Channel channel)
    : context_(context), timers_(context.timers()), delay_(delay), channel_(std::move(channel)) {}

EventDebouncer::~EventDebouncer() { stop(); }

void EventDebouncer::add(WatchEvent event) {
  if (event.paths.empty()) return;
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  Pending& pending = pending_[event.paths];
  if (pending.timer != 0) timers_.cancel(pending.timer);
  pending.kind = event.kind;
  pending.generation = next_generation_++;
  // The timer thread only posts; the delivery, like the changes, happens on the main thread.
  // The generation lets a delivery already posted give way to a change that came after it.
  pending.timer = timers_.schedule(delay_, [&context = context_, self = weak_from_this(),
                                            paths = event.paths, generation = pending.generation] {
    context.run_on_main([self, paths, generation] {
      if (auto debouncer = self.lock()) debouncer->deliver(paths, generation);
    });
  });
}

void EventDebouncer::deliver(const Key& paths, std::uint64_t generation) {
  WatchEventKind kind = WatchEventKind::Any;
  {
    std::lock_guard lock(mutex_);
    auto found = pending_.find(paths);
    if (stopped_ || found == pending_.end() || found->second.generation != generation) return;
    kind = found->second.kind;
    pending_.erase(found);
  }
  Json shown = Json::array();
  for (const auto& path : paths) shown.push_back(path.string());
  channel_.send(Json{{"type", watch_kind_word(kind)}, {"paths", std::move(shown)}});
}

void EventDebouncer::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& [paths, pending] : pending_) timers_.cancel(pending.timer);
  pending_.clear();
}

Result<std::shared_ptr<FolderWatchResource>> FolderWatchResource::start(
    Context& context, const std::vector<std::filesystem::path>& folders,
    std::shared_ptr<EventDebouncer> debouncer) {
  std::vector<std::unique_ptr<FolderWatch>> watches;
  std::weak_ptr<EventDebouncer> target = debouncer;
  for (const auto& folder : folders) {
    auto watch = context.platform().watch_folder(folder, [target](WatchEvent event) {
      if (auto live = target.lock()) live->add(std::move(event));
    });
    if (!watch) return watch.error();
    watches.push_back(std::move(watch).value());
  }
  return std::shared_ptr<FolderWatchResource>(
      new FolderWatchResource(std::move(debouncer), std::move(watches)));
}

FolderWatchResource::FolderWatchResource(std::shared_ptr<EventDebouncer> debouncer,
                                         std::vector<std::unique_ptr<FolderWatch>> watches)
    : debouncer_(std::move(debouncer)), watches_(std::move(watches)) {}

FolderWatchResource::~FolderWatchResource() { close(); }

void FolderWatchResource::close() {
  std::shared_ptr<EventDebouncer> debouncer;
  std::vector<std::unique_ptr<FolderWatch>> watches;
  {
    std::lock_guard lock(mutex_);
    debouncer = std::move(debouncer_);
    watches = std::move(watches_);
  }
  if (debouncer) debouncer->stop();
  watches.clear();
}

}  // namespace shell::fs_detail
