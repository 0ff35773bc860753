// The "single-instance" facility: decides at set-up whether this copy hands over and ends,
// listens for later copies, or runs unguarded. None of the guard's failures is logged.
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "facilities/single_instance/handover_listener.hpp"
#include "facilities/single_instance/running_copy.hpp"
#include "shell/config.hpp"
#include "shell/facilities/single_instance.hpp"

namespace shell {
namespace {

using single_instance::HandoverListener;
using single_instance::Probe;
using single_instance::probe_running_copy;
using single_instance::send_handover;

std::string working_directory() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.native();
}

// A later copy ends during its own set-up: no window, no tray icon, no record of its own, and
// none of the shell's exit hooks (which would remove the running copy's socket file).
[[noreturn]] void end_handed_over_copy() {
  std::fflush(nullptr);
  _exit(0);
}

class SingleInstanceFacility final : public Facility {
 public:
  explicit SingleInstanceFacility(SingleInstanceOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "single-instance"; }

  Status setup(Context& context) override {
    const std::filesystem::path path =
        options_.folder / single_instance_socket_name(identifier(context));
    Probe probe = probe_running_copy(path);
    switch (probe.outcome) {
      case Probe::Outcome::Connected:
        if (send_handover(std::move(probe.connection),
                          handover_message(working_directory(), context.args()))) {
          end_handed_over_copy();
        }
        return {};  // the running copy did not take it: run unguarded
      case Probe::Outcome::NoCopy:
        listen(context, path);
        return {};
      case Probe::Outcome::Unguarded:
        return {};
    }
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    (void)context;
    call.respond.reject(unknown_operation(call));
  }

  void shutdown(Context& context) override {
    (void)context;
    if (!listener_) return;
    listener_->stop();
    listener_->remove_socket_file();
    listener_.reset();
  }

 private:
  std::string identifier(Context& context) const {
    return options_.identifier.empty() ? context.config().identity.identifier : options_.identifier;
  }

  void listen(Context& context, const std::filesystem::path& path) {
    listener_ = HandoverListener::listen_at(path, kMaxHandoverBytes);
    if (!listener_) return;  // could not bind: run unguarded
    listener_->start([this, &context](std::string message) { deliver(context, message); });
  }

  // On the listener's thread, in the order the hand-overs were accepted.
  void deliver(Context& context, std::string_view message) const {
    auto handover = parse_handover(message);
    if (!handover) return;
    if (options_.on_second_instance) {
      options_.on_second_instance(context, handover->args, handover->cwd);
    }
    for (const auto& listener : options_.handover_listeners) {
      if (listener) listener(context, handover->args, handover->cwd);
    }
  }

  const SingleInstanceOptions options_;
  std::unique_ptr<HandoverListener> listener_;  // last: its thread stops before the rest goes
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SingleInstanceOptions options) {
  return std::make_unique<SingleInstanceFacility>(std::move(options));
}

}  // namespace shell
