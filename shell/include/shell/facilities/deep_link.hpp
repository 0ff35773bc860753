// Deep links: URLs of the program's own schemes (Config::deep_link_schemes) that the system opens
// for the program. A cold start finds them among its own launch arguments; a running copy gets
// later ones from the single-instance hand-over, which calls deliver_links() (or
// deliver_launch_args()). The facility holds the latest batch for `deep-link:get-current` and
// sends every delivered batch to the page as kDeepLinkEvent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facility.hpp"

namespace shell {

// The new-link event; its payload is the batch, a JSON array of URL texts.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

class DeepLinkFacility : public Facility {
 public:
  // Replaces the held batch with `urls` and emits kDeepLinkEvent with it; an empty batch is
  // ignored. Safe from any thread.
  virtual void deliver_links(Context& context, std::vector<std::string> urls) = 0;
  // deliver_links() with the deep links among a launch's arguments (argv[0] first, skipped).
  virtual void deliver_launch_args(Context& context, const std::vector<std::string>& args) = 0;
};

// The entries of `args` whose URL scheme is one of `schemes` (given as "name" or "name:",
// compared without regard to case), in their order.
std::vector<std::string> deep_links_in(const std::vector<std::string>& args,
                                       const std::vector<std::string>& schemes);

// Answers: `get-current` the held batch (array of URL texts) or null; `register` is refused on
// Linux, where the desktop entry registers the scheme at installation.
std::unique_ptr<DeepLinkFacility> make_deep_link_facility();

}  // namespace shell
