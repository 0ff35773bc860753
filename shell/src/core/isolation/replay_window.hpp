// Which counters of sealed messages one page load has already used. Messages may overtake each
// other on their way (script messages and scheme requests travel apart), so a counter below the
// highest seen is still taken once, as long as it lies within the window behind it.
#pragma once

#include <bitset>
#include <cstdint>

namespace shell {

class ReplayWindow {
 public:
  static constexpr std::uint64_t kSize = 1024;

  // True the first time `counter` is offered (and it is not too far behind); false for 0, a
  // counter seen before, or one that fell out of the window.
  bool accept(std::uint64_t counter);

 private:
  std::uint64_t highest_ = 0;
  std::bitset<kSize> seen_;  // bit (counter % kSize) for counters in (highest_ - kSize, highest_]
};

}  // namespace shell
