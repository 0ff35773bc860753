// The desktop toolkit behind the runtime. The runtime is the same on every platform; a backend
// (platform/gtk here, platform/macos one day) gives it the event loop, windows with their web
// views, the program's schemes and script evaluation, on top of the Platform services that
// facilities use, and reports back through BackendEvents. Every call is made on the main thread
// unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/facility.hpp"
#include "shell/platform.hpp"

namespace shell {

// A request of a page to one of the program's schemes.
struct SchemeRequest {
  std::string window;  // the window whose page made it; empty when not known
  std::string path;    // percent-encoded, without query or fragment
  std::string method;
  std::string payload_type = "json";  // the bridge's "Shell-Payload" header
  // Reads the body; only bridge calls have one.
  std::function<Result<Bytes>()> read_body;
};

struct SchemeResponse {
  unsigned status = 200;
  std::string content_type;
  Bytes body;
  std::optional<std::string> csp;
};

// Answers one SchemeRequest, once, on the main thread.
using SchemeResponder = std::function<void(SchemeResponse)>;

// A bridge call that arrived as a script message; answered with the text the page reads.
struct ScriptMessage {
  std::string command;
  std::string payload_type;
  Bytes sealed;
};
using ScriptMessageReply = std::function<void(std::string reply_text)>;

// What the backend reports to the runtime.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual const Config& config() const = 0;
  // The event loop runs (repeated calls do nothing).
  virtual void loop_ready() = 0;
  virtual void app_request(SchemeRequest request, SchemeResponder respond) = 0;
  virtual void isolation_request(SchemeRequest request, SchemeResponder respond) = 0;
  virtual void script_message(const std::string& window, ScriptMessage message,
                              ScriptMessageReply reply) = 0;
  // The window's previous document is gone and the next one is about to run.
  virtual void page_load_committed(const std::string& window) = 0;
  // The window's web process ended; `why` says how ("it crashed").
  virtual void renderer_ended(const std::string& window, const std::string& why) = 0;
  virtual void close_requested(const std::string& window) = 0;
  virtual void window_destroyed(const std::string& window) = 0;
  virtual void quit_requested() = 0;
  // A message of the toolkit's own; false while no logger takes records. Any thread.
  virtual bool toolkit_message(LogLevel level, std::string target, std::string message) = 0;
};

class Backend : public Platform {
 public:
  // Sets the toolkit up, resolves the standard folders and registers the program's schemes;
  // `events` outlives the backend.
  virtual Status start(BackendEvents& events) = 0;
  // Runs the event loop; the process ends inside it.
  virtual void run_loop() = 0;
  // Queues `task` on the event loop; from any thread, never run in place.
  virtual void post(std::function<void()> task) = 0;

  virtual Status create_window(const WindowConfig& window) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void reload(const std::string& label) = 0;
  virtual void evaluate_script(const std::string& label, const std::string& script) = 0;
  // The address of the page the window shows, when there is one.
  virtual std::optional<std::string> page_url(const std::string& label) const = 0;

  // The running executable, resolved at start (an update may replace the file later).
  virtual const std::string& executable() const = 0;
  // Starts `executable` detached, with `args` as its argument vector (argv[0] first).
  virtual Status start_program(const std::string& executable,
                               const std::vector<std::string>& args) = 0;
};

}  // namespace shell
