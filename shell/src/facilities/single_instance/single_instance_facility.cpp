// The "single-instance" facility: decides at set-up whether this copy hands over and ends,
// listens for later copies, or runs unguarded. None of the guard's failures is logged.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "facilities/single_instance/handover_listener.hpp"
#include "facilities/single_instance/own_folder.hpp"
#include "facilities/single_instance/running_copy.hpp"
#include "shell/config.hpp"
#include "shell/facilities/single_instance.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

using single_instance::HandoverListener;
using single_instance::Probe;
using single_instance::probe_running_copy;
using single_instance::send_handover;

// The private folder made in the cache folder when $XDG_RUNTIME_DIR will not do.
constexpr const char* kOwnFolderName = "instance";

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

  // Every launch looks in both places, the shared folder first: a copy that found the shared
  // path held by another user listens in this user's own folder instead.
  Status setup(Context& context) override {
    const std::string name = single_instance_socket_name(identifier(context));
    const std::filesystem::path shared = options_.folder / name;
    Probe at_shared = probe_running_copy(shared);
    if (at_shared.outcome == Probe::Outcome::Connected) {
      hand_over(context, std::move(at_shared));
      return {};
    }
    const std::optional<std::filesystem::path> own_folder =
        single_instance::find_own_folder(runtime_dir(), fallback_folder(context));
    Probe::Outcome at_own = Probe::Outcome::NoCopy;
    if (own_folder) {
      Probe probe = probe_running_copy(*own_folder / name);
      if (probe.outcome == Probe::Outcome::Connected) {
        hand_over(context, std::move(probe));
        return {};
      }
      at_own = probe.outcome;
    }
    if (at_shared.outcome == Probe::Outcome::NoCopy) {
      listen(context, shared);
    } else if (at_shared.outcome == Probe::Outcome::HeldByOtherUser &&
               at_own == Probe::Outcome::NoCopy) {
      const auto made = single_instance::make_own_folder(runtime_dir(), fallback_folder(context));
      if (made) listen(context, *made / name);
    }
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    (void)context;
    call.respond.reject(unknown_operation(call));
  }

  void shutdown(Context& context) override {
    (void)context;
    stop_listening();
  }

  // The new copy is to be the one that listens.
  void before_restart(Context& context) override {
    (void)context;
    if (listener_) resume_at_ = listening_at_;
    stop_listening();
  }

  // Listens again where it did, unless another copy took that place meanwhile.
  void after_failed_restart(Context& context) override {
    const std::filesystem::path path = std::exchange(resume_at_, {});
    if (!path.empty() && probe_running_copy(path).outcome == Probe::Outcome::NoCopy) {
      listen(context, path);
    }
  }

 private:
  std::string identifier(Context& context) const {
    return options_.identifier.empty() ? context.config().identity.identifier : options_.identifier;
  }

  // The given own folder stands in for $XDG_RUNTIME_DIR as well.
  const char* runtime_dir() const {
    return options_.own_folder.empty() ? std::getenv("XDG_RUNTIME_DIR") : nullptr;
  }

  std::filesystem::path fallback_folder(Context& context) const {
    if (!options_.own_folder.empty()) return options_.own_folder;
    const auto& cache = context.platform().folders().app_cache;
    return cache.empty() ? std::filesystem::path() : cache / kOwnFolderName;
  }

  // Ends the process once the running copy has the message; otherwise this copy runs unguarded.
  void hand_over(Context& context, Probe probe) const {
    if (send_handover(std::move(probe.connection),
                      handover_message(working_directory(), context.args()))) {
      end_handed_over_copy();
    }
  }

  void listen(Context& context, const std::filesystem::path& path) {
    listener_ = HandoverListener::listen_at(path, kMaxHandoverBytes);
    if (!listener_) return;  // could not bind: run unguarded
    listening_at_ = path;
    listener_->start([this, &context](std::string message) { deliver(context, message); });
  }

  void stop_listening() {
    if (!listener_) return;
    listener_->stop();
    listener_->remove_socket_file();
    listener_.reset();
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
  std::filesystem::path listening_at_;
  std::filesystem::path resume_at_;             // set between a restart's start and its failure
  std::unique_ptr<HandoverListener> listener_;  // last: its thread stops before the rest goes
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SingleInstanceOptions options) {
  return std::make_unique<SingleInstanceFacility>(std::move(options));
}

}  // namespace shell
