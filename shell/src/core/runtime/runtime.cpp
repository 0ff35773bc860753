#include "runtime/runtime.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bridge/init_script.hpp"

namespace shell {

Runtime::Runtime(Config config, RuntimeParts parts, std::unique_ptr<Backend> backend)
    : config_(std::move(config)),
      parts_(std::move(parts)),
      backend_(std::move(backend)),
      facilities_(std::move(parts_.facilities)) {}

Runtime::~Runtime() {
  timers_.stop();
  workers_.stop();
}

Status Runtime::build() {
  if (auto started = backend_->start(*this); !started) return started;
  acl_ = std::make_unique<acl::Acl>(config_.permissions, folder_variables(backend_->folders()));
  dispatcher_ = std::make_unique<Dispatcher>(*this, config_.isolation.key);
  dispatcher_->set_program_commands(parts_.commands);
  isolation_origin_ = config_.isolation.origin();
  backend_->add_init_script(bridge_init_script(isolation_origin_));
  return facilities_.set_up(*this, *dispatcher_);
}

void Runtime::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  backend_->post([this] { loop_ready(); });
  backend_->run_loop();
  // The loop only ends through exit(); reaching here means it was quit from elsewhere.
  exit(0);
  std::_Exit(0);
}

// The event loop already runs: a window or setup failure still ends the program.
void Runtime::fail_setup(const Status& status) {
  std::fprintf(stderr, "Failed to setup app: %s\n", status.message().c_str());
  std::fflush(stderr);
  _exit(101);
}

void Runtime::loop_ready() {
  // An automation session may ask for the window before the queued call runs.
  if (ready_) return;
  ready_ = true;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Ready});
  for (const auto& window : config_.windows) {
    if (auto status = backend_->create_window(window); !status) fail_setup(status);
  }
  if (parts_.setup) {
    if (auto status = parts_.setup(*this); !status) {
      fail_setup(make_error("error encountered during setup hook: " + status.message()));
    }
  }
}

void Runtime::spawn(std::function<void()> task) {
  workers_.spawn(carry_serving_page(std::move(task)));
}

void Runtime::run_on_main(std::function<void()> task) {
  backend_->post(carry_serving_page(std::move(task)));
}

void Runtime::log(LogLevel level, std::string_view target, std::string message) {
  (void)logger_.write(level, target, std::move(message));
}

void Runtime::set_logger(std::shared_ptr<Logger> logger) { logger_.set(std::move(logger)); }

bool Runtime::toolkit_message(LogLevel level, std::string target, std::string message) {
  return logger_.write(level, target, std::move(message));
}

void Runtime::run_exit_hooks() {
  if (exiting_) return;
  exiting_ = true;
  if (on_run_event_) on_run_event_(*this, RunEvent{RunEvent::Kind::Exit});
  facilities_.shut_down(*this);
  resources_.close_all();
}

void Runtime::end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Workers may still hold tasks; end without running static destructors under them.
  _exit(code);
}

void Runtime::exit(int code) {
  if (on_run_event_ && !exiting_) {
    RunEvent request{RunEvent::Kind::ExitRequested};
    request.exit_code = code;
    on_run_event_(*this, request);
  }
  run_exit_hooks();
  end_process(code);
}

Status Runtime::restart() {
  const std::string& executable = backend_->executable();
  std::vector<std::string> args = parts_.args;
  if (args.empty()) args.push_back(executable);
  // A new copy that still found this one listening would hand its launch over to it and end.
  facilities_.before_restart(*this);
  if (auto started = backend_->start_program(executable, args); !started) {
    facilities_.after_failed_restart(*this);
    return make_error("failed to restart " + executable + ": " + started.message());
  }
  run_exit_hooks();
  end_process(0);
}

}  // namespace shell
