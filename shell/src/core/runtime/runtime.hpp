// The running shell, the same on every platform: it owns the facilities and the program's
// handlers, the permission table, handles, events, the worker pool, the timers, the dispatcher,
// the logger, parked answers and the page-load bookkeeping, and drives a Backend for everything
// the desktop toolkit does. It is the App the program runs and the Context its facilities use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/resource_table.hpp"
#include "runtime/backend.hpp"
#include "runtime/facility_registry.hpp"
#include "runtime/logger_slot.hpp"
#include "runtime/page_deliveries.hpp"
#include "runtime/page_loads.hpp"
#include "runtime/parked_answers.hpp"
#include "runtime/worker_pool.hpp"
#include "shell/app.hpp"
#include "timers/timer_service.hpp"

namespace shell {

// What the program hands the builder.
struct RuntimeParts {
  std::vector<std::unique_ptr<Facility>> facilities;
  CommandHandler commands;
  SetupHandler setup;
  WindowEventHandler window_events;
  std::vector<std::string> args;
};

class Runtime final : public App, public Context, private BackendEvents {
 public:
  Runtime(Config config, RuntimeParts parts, std::unique_ptr<Backend> backend);
  ~Runtime() override;

  // Starts the backend and sets the facilities up, in order.
  Status build();

  // App
  Context& context() override { return *this; }
  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // Context
  const Config& config() const override { return config_; }
  ResourceTable& resources() override { return resources_; }
  EventBus& events() override { return events_; }
  void spawn(std::function<void()> task) override;
  void run_on_main(std::function<void()> task) override;
  timers::TimerService& timers() override { return timers_; }
  acl::Acl& acl() override { return *acl_; }
  Platform& platform() override { return *backend_; }
  void send_channel_message(const std::string& window, std::uint32_t id, Json message) override;
  void send_channel_text(const std::string& window, std::uint32_t id, std::string text) override;
  void send_page_channel_text(const std::string& window, std::uint64_t page_load, std::uint32_t id,
                              std::string text) override;
  void log(LogLevel level, std::string_view target, std::string message) override;
  void set_logger(std::shared_ptr<Logger> logger) override;
  const std::vector<std::string>& args() const override { return parts_.args; }
  void exit(int code) override;
  Status restart() override;
  Facility* facility(std::string_view name) override { return facilities_.find(name); }
  Status add_facility(std::unique_ptr<Facility> facility) override {
    return facilities_.add(std::move(facility), *this, *dispatcher_);
  }

  Backend& backend() { return *backend_; }
  // What the backend reports; public for tests that drive the shell without a running loop.
  BackendEvents& backend_events() { return *this; }

 private:
  // BackendEvents
  void loop_ready() override;
  void app_request(SchemeRequest request, SchemeResponder respond) override;
  void isolation_request(SchemeRequest request, SchemeResponder respond) override;
  void script_message(const std::string& window, ScriptMessage message,
                      ScriptMessageReply reply) override;
  void page_load_committed(const std::string& window) override;
  void renderer_ended(const std::string& window, const std::string& why) override;
  void close_requested(const std::string& window) override;
  void window_destroyed(const std::string& window) override;
  void quit_requested() override;
  bool toolkit_message(LogLevel level, std::string target, std::string message) override;

  // Page requests (page_requests.cpp).
  void bridge_request(SchemeRequest request, std::string command, bool chunked,
                      SchemeResponder respond);
  void fetch_parked_answer(std::string_view ticket, const SchemeResponder& respond);
  ServeOptions serve_options();
  Caller caller_for(const std::string& window) const;

  // Windows and their page loads (window_pages.cpp).
  void begin_page_load(const std::string& window);
  void queue_delivery(PageDelivery delivery);
  void deliver_queued();
  // Removes the listeners, closes the handles and drops the answers of a page load that ended.
  void release_page_load(PageLoadId ended);

  [[noreturn]] static void fail_setup(const Status& status);
  void run_exit_hooks();
  [[noreturn]] void end_process(int code);

  Config config_;
  RuntimeParts parts_;
  std::unique_ptr<Backend> backend_;
  // Before the handles and the facilities, whose waiting tasks it holds: it goes after them.
  timers::TimerService timers_;
  std::unique_ptr<acl::Acl> acl_;
  LockedResourceTable resources_;
  RoutingEventBus events_;
  FacilityRegistry facilities_;
  std::unique_ptr<Dispatcher> dispatcher_;
  LoggerSlot logger_;
  ParkedAnswers parked_;
  PageLoads page_loads_;
  PageDeliveries deliveries_;
  RunEventHandler on_run_event_;
  std::string isolation_origin_;
  bool exiting_ = false;
  bool ready_ = false;
  // Last: stopped first, so no task runs while the rest goes.
  WorkerPool workers_;
};

}  // namespace shell
