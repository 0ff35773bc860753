#include "isolation/replay_window.hpp"

namespace shell {

bool ReplayWindow::accept(std::uint64_t counter) {
  if (counter == 0) return false;
  if (counter > highest_) {
    // Clear the slots of the counters the window moves past.
    const std::uint64_t advance = counter - highest_;
    if (advance >= kSize) {
      seen_.reset();
    } else {
      for (std::uint64_t skipped = highest_ + 1; skipped < counter; ++skipped) {
        seen_.reset(skipped % kSize);
      }
    }
    highest_ = counter;
    seen_.set(counter % kSize);
    return true;
  }
  if (highest_ - counter >= kSize) return false;
  if (seen_.test(counter % kSize)) return false;
  seen_.set(counter % kSize);
  return true;
}

}  // namespace shell
