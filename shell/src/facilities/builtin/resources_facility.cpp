// The "resources" facility: the page closes any handle it holds by its number.
#include "shell/facilities.hpp"
#include "shell/operation_table.hpp"

namespace shell {

namespace {

class ResourcesFacility final : public Facility {
 public:
  std::string_view name() const override { return "resources"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<ResourcesFacility> operations = {
        {"close", &ResourcesFacility::close},
    };
    operations.run(*this, context, call);
  }

 private:
  static Status close(Context& context, const Invocation& call) {
    auto rid = arg<ResourceId>(call, "rid");
    if (!rid) return rid.error();
    return context.resources().close(*rid);
  }
};

}  // namespace

std::unique_ptr<Facility> make_resources_facility() {
  return std::make_unique<ResourcesFacility>();
}

}  // namespace shell
