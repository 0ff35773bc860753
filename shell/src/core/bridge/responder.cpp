#include <atomic>

#include "bridge/unanswered.hpp"
#include "shell/facility.hpp"

namespace shell {

struct Responder::State {
  Sink sink;
  std::atomic<bool> answered{false};

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The last copy is gone: a call nobody answered is rejected rather than left waiting.
  ~State() {
    if (answered.exchange(true) || !sink) return;
    try {
      const std::string* reason = UnansweredReason::current();
      sink(make_error(reason ? *reason : std::string(kUnansweredCall)));
    } catch (...) {
    }
  }
};

namespace {
thread_local const std::string* unanswered_reason = nullptr;
}

UnansweredReason::UnansweredReason(std::string reason)
    : reason_(std::move(reason)), previous_(unanswered_reason) {
  unanswered_reason = &reason_;
}

UnansweredReason::~UnansweredReason() { unanswered_reason = previous_; }

const std::string* UnansweredReason::current() { return unanswered_reason; }

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
}

static void deliver(const std::shared_ptr<Responder::State>& state, Result<Reply> reply);

void Responder::resolve(Json value) const { deliver(state_, Reply{std::move(value)}); }

void Responder::resolve_bytes(Bytes bytes) const { deliver(state_, Reply{std::move(bytes)}); }

void Responder::reject(std::string message) const {
  deliver(state_, make_error(std::move(message)));
}

void Responder::answer(Result<Json> result) const {
  if (result.ok()) {
    resolve(std::move(result).value());
  } else {
    reject(result.message());
  }
}

void Responder::answer(Status status) const {
  if (status.ok()) {
    resolve(nullptr);
  } else {
    reject(status.message());
  }
}

static void deliver(const std::shared_ptr<Responder::State>& state, Result<Reply> reply) {
  if (!state || state->answered.exchange(true)) return;
  if (state->sink) state->sink(std::move(reply));
}

std::string unknown_operation(const Invocation& call) {
  return "Command " + call.command + " not found";
}

}  // namespace shell
