// The "deep-link" facility: holds the latest batch of links and tells the page about each new
// one. Reading the held batch does not clear it.
#include <mutex>
#include <optional>

#include "shell/config.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/operation_table.hpp"

namespace shell {
namespace {

class DeepLinkFacilityImpl final : public DeepLinkFacility {
 public:
  std::string_view name() const override { return "deep-link"; }

  // A cold start: the links among the program's own arguments are held, without an event (no
  // page listens yet).
  Status setup(Context& context) override {
    auto links = links_in_launch(context, context.args());
    if (!links.empty()) hold(std::move(links));
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<DeepLinkFacilityImpl> operations = {
        {"get-current", &DeepLinkFacilityImpl::get_current},
        {"register", &DeepLinkFacilityImpl::register_scheme},
    };
    operations.run(*this, context, call);
  }

  void deliver_links(Context& context, std::vector<std::string> urls) override {
    if (urls.empty()) return;
    const Json payload = urls;
    hold(std::move(urls));
    context.events().emit(std::string(kDeepLinkEvent), payload);
  }

  void deliver_launch_args(Context& context, const std::vector<std::string>& args) override {
    deliver_links(context, links_in_launch(context, args));
  }

 private:
  Json get_current(Context&, const Invocation&) { return held_json(); }

  Status register_scheme(Context&, const Invocation&) {
    return make_error(
        "registering a URL scheme at run time is not supported on Linux; the program registers "
        "itself as the scheme's desktop handler at start");
  }

  static std::vector<std::string> links_in_launch(Context& context,
                                                  const std::vector<std::string>& args) {
    if (args.empty()) return {};
    const std::vector<std::string> after_program(args.begin() + 1, args.end());
    return deep_links_in(after_program, context.config().deep_link_schemes);
  }

  void hold(std::vector<std::string> urls) {
    std::lock_guard lock(mutex_);
    held_ = std::move(urls);
  }

  Json held_json() const {
    std::lock_guard lock(mutex_);
    if (!held_) return nullptr;
    return *held_;
  }

  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> held_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<DeepLinkFacility> make_deep_link_facility() {
  return std::make_unique<DeepLinkFacilityImpl>();
}

}  // namespace shell
