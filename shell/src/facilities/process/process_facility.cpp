// The "process" facility.
#include "shell/facilities/process.hpp"
#include "shell/operation_table.hpp"

namespace shell {
namespace {

class ProcessFacility final : public Facility {
 public:
  std::string_view name() const override { return "process"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<ProcessFacility> operations = {
        {"exit", &ProcessFacility::exit},
        {"restart", &ProcessFacility::restart},
    };
    operations.run(*this, context, call);
  }

 private:
  // On success the process ends here; the page sees the answer only when it failed.
  static Status restart(Context& context, const Invocation&) { return context.restart(); }

  static void exit(Context& context, const Invocation& call) {
    auto code = optional_arg<int>(call, "code");
    if (!code) return call.respond.reject(code.message());
    call.respond.resolve(nullptr);
    context.exit(code->value_or(0));
  }
};

}  // namespace

std::unique_ptr<Facility> make_process_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace shell
