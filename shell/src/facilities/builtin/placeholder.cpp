#include "shell/facilities.hpp"

namespace shell {

namespace {

class PlaceholderFacility final : public Facility {
 public:
  explicit PlaceholderFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void invoke(Context&, Invocation call) override { call.respond.reject(unknown_operation(call)); }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Facility> make_placeholder_facility(std::string name) {
  return std::make_unique<PlaceholderFacility>(std::move(name));
}

}  // namespace shell
