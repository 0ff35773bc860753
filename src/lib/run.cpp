/*
 * Starts the process's application. First it registers the facilities, the command dispatcher and
 * the handlers on a builder. Next it builds the configuration on a separate thread with an 8 MiB
 * stack and waits for it. Then it hands that configuration to the builder and runs the result. A
 * failure in either the configuration or the build prints to stderr and ends the process with code
 * 101. A later launch's arguments go two ways: handle_second_instance receives them, and a
 * handover listener passes them to the deep-link facility.
 */
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "commands/commands.hpp"
#include "lib/app.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/facilities/dialog.hpp"
#include "shell/facilities/fs.hpp"
#include "shell/facilities/http.hpp"
#include "shell/facilities/log.hpp"
#include "shell/facilities/opener.hpp"
#include "shell/facilities/process.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/facilities/store.hpp"
#include "shell/facilities/updater.hpp"

namespace tolva {

namespace {

// 8 * 1024 * 1024 = 8,388,608 bytes, the "8MiB" named in the thread-creation error.
constexpr std::size_t kConfigStackSize = 8 * 1024 * 1024;

// _exit skips atexit handlers and static destructors, so stderr is flushed first or the message
// could be lost.
[[noreturn]] void fail_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

// An empty optional means the thread stored nothing; build_config reports that as "no result".
struct ConfigJob {
  std::optional<shell::Result<shell::Config>> result;
};

// The result is written here and read only after pthread_join, so the join orders this write
// before the read.
void* build_config_on_thread(void* job) {
  static_cast<ConfigJob*>(job)->result.emplace(generated_context());
  return nullptr;
}

// The configuration builder needs a deep stack; it runs on its own thread, joined at once.
shell::Config build_config() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kConfigStackSize);
  pthread_t thread;
  ConfigJob job;
  // job lives on this function's stack. The thread's pointer to it stays valid because
  // pthread_join runs before the function returns.
  int code = pthread_create(&thread, &attributes, build_config_on_thread, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) {
    // pthread_create returns its error number rather than setting errno, so strerror is given code
    // directly.
    fail_start("unable to create thread with 8MiB stack: " + std::string(std::strerror(code)) +
               " (os error " + std::to_string(code) + ")");
  }
  pthread_setname_np(thread, "gen-context");
  pthread_join(thread, nullptr);
  // A missing result and a failed result both end the process. The specific cause is printed
  // before the general message.
  if (!job.result || !job.result->ok()) {
    std::string cause = job.result ? job.result->message() : "no result";
    std::fprintf(stderr, "thread 'generated context' failed: %s\n", cause.c_str());
    fail_start("failed to create the generated configuration");
  }
  return std::move(*job.result).value();
}

// A later launch hands its arguments over: the window comes forward, and the edit links among
// the arguments reach the page as one batch.
shell::SingleInstanceOptions single_instance_options() {
  shell::SingleInstanceOptions options;
  options.on_second_instance = handle_second_instance;
  // The deep-link facility is looked up by name on every handover. If the lookup or the cast
  // yields null, the arguments are silently not delivered.
  options.handover_listeners.push_back(
      [](shell::Context& context, const std::vector<std::string>& args, const std::string&) {
        auto* links = dynamic_cast<shell::DeepLinkFacility*>(context.facility("deep-link"));
        if (links) links->deliver_launch_args(context, args);
      });
  return options;
}

shell::Builder register_facilities(int argc, char** argv) {
  shell::Builder builder;
  // argv[0] is included in the copied argument list.
  builder.args(std::vector<std::string>(argv, argv + argc));
  builder.facility(shell::make_log_facility(shell::LogFacilityOptions{}));
  builder.facility(shell::make_single_instance_facility(single_instance_options()));
  builder.facility(shell::make_fs_facility());
  builder.facility(shell::make_opener_facility());
  builder.facility(shell::make_store_facility());
  builder.facility(shell::make_deep_link_facility());
  builder.facility(shell::make_dialog_facility());
  builder.facility(shell::make_process_facility());
  builder.facility(shell::make_http_facility());
  builder.facility(shell::make_updater_facility());
  builder.commands(dispatch_command);
  builder.setup(setup_app);
  builder.on_window_event(handle_window_event);
  return builder;
}

}  // namespace

void run(int argc, char** argv) {
  shell::Builder builder = register_facilities(argc, argv);
  shell::Config config = build_config();
  // The builder consumes the configuration. A failed build exits with the builder's message
  // appended.
  auto app = builder.build(std::move(config));
  if (!app) fail_start("error while building the application: " + app.message());
  (*app)->run(handle_run_event);
}

}  // namespace tolva
