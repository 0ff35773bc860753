// The "app" facility.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "shell/config.hpp"
#include "shell/facilities/app.hpp"
#include "shell/operation_table.hpp"

namespace shell {
namespace {

class AppFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<AppFacility> operations = {
        {"name",
         [](Context& context, const Invocation&) { return identity(context).product_name; }},
        {"version",
         [](Context& context, const Invocation&) { return identity(context).version_text; }},
        {"identifier",
         [](Context& context, const Invocation&) { return identity(context).identifier; }},
        {"shell-version", [](Context&, const Invocation&) { return std::string(kShellVersion); }},
        {"bundle-type", [](Context&, const Invocation&) { return Json(nullptr); }},
        {"register-listener", &AppFacility::register_listener},
        {"remove-listener", &AppFacility::remove_listener},
    };
    operations.run(*this, context, call);
  }

 private:
  static const Identity& identity(Context& context) { return context.config().identity; }

  void register_listener(Context& context, const Invocation& call) {
    auto handler = arg<Json>(call, "handler");
    if (!handler) return call.respond.reject(handler.message());
    auto channel = Channel::from_arg(*handler, call.caller, context);
    if (!channel) return call.respond.reject(channel.message());
    std::lock_guard lock(mutex_);
    const std::uint32_t id = next_id_++;
    listeners_.emplace(id, std::move(channel).value());
    call.respond.resolve(id);
  }

  void remove_listener(Context&, const Invocation& call) {
    auto id = arg<std::uint32_t>(call, "id");
    if (!id) return call.respond.reject(id.message());
    std::lock_guard lock(mutex_);
    listeners_.erase(*id);
    call.respond.resolve(nullptr);
  }

  std::mutex mutex_;
  std::map<std::uint32_t, Channel> listeners_;  // guarded by mutex_
  std::uint32_t next_id_ = 1;                   // guarded by mutex_
};

}  // namespace

std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }

}  // namespace shell
