// The "resources" facility: the page closes any handle it holds by its number.
#include "shell/facilities.hpp"

namespace shell {

namespace {

class ResourcesFacility final : public Facility {
 public:
  std::string_view name() const override { return "resources"; }

  void invoke(Context& context, Invocation call) override {
    if (call.operation != "close") return call.respond.reject(unknown_operation(call));
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return call.respond.reject(rid.message());
    call.respond.answer(context.resources().close(*rid));
  }
};

}  // namespace

std::unique_ptr<Facility> make_resources_facility() {
  return std::make_unique<ResourcesFacility>();
}

}  // namespace shell
