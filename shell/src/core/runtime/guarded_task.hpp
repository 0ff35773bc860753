// Running work that may throw (a worker task, a callback from the event loop) so that an exception
// ends that work alone: the calls it was to answer are rejected with the exception's text and the
// program carries on.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "bridge/unanswered.hpp"

namespace shell {

// The rejection text of a call whose work threw `what`.
std::string failed_call_text(const char* what);

// Runs `body`; when it throws, `holder` (what keeps the work's responders: a task, a request) is
// released so those calls are rejected with the failure's text.
template <class Body, class Holder>
void run_guarded(Body&& body, Holder& holder) noexcept {
  std::string failure;
  try {
    body();
    return;
  } catch (const std::exception& error) {
    failure = failed_call_text(error.what());
  } catch (...) {
    failure = failed_call_text("unknown exception");
  }
  try {
    UnansweredReason reason(std::move(failure));
    holder = {};
  } catch (...) {
  }
}

// As above for work that holds no call of its own (an event delivery): a failure drops it.
template <class Body>
void run_guarded(Body&& body) noexcept {
  bool nothing_held = false;
  run_guarded(std::forward<Body>(body), nothing_held);
}

}  // namespace shell
