// Building and running the shell: register facilities, install the program's handlers, build
// with the configuration, then hand the main thread to the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/facility.hpp"

namespace shell {

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved, ThemeChanged };
  Kind kind = Kind::CloseRequested;
  std::string window;
  // For CloseRequested: set to keep the window open.
  bool prevent_close = false;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, Window, Reopen, MenuItem, TrayItem };
  Kind kind = Kind::Ready;
  int exit_code = 0;
  std::string detail;
};

// The program's own commands (those without a facility prefix).
using CommandHandler = std::function<void(Context&, Invocation)>;
using SetupHandler = std::function<Status(Context&)>;
using WindowEventHandler = std::function<void(Context&, WindowEvent&)>;
using RunEventHandler = std::function<void(Context&, const RunEvent&)>;

class App {
 public:
  virtual ~App() = default;
  virtual Context& context() = 0;
  // Runs the event loop; ends the process when the loop ends. Never returns.
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Facilities set up in registration order during build().
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& commands(CommandHandler handler);
  Builder& setup(SetupHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& args(std::vector<std::string> launch_args);

  // Creates the event loop, sets up the facilities and prepares the windows of `config`.
  Result<std::unique_ptr<App>> build(Config config);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace shell
