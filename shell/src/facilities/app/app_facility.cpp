// The "app" facility.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "shell/config.hpp"
#include "shell/facilities/app.hpp"

namespace shell {
namespace {

class AppFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }

  void invoke(Context& context, Invocation call) override {
    const Identity& identity = context.config().identity;
    if (call.operation == "name") return call.respond.resolve(identity.product_name);
    if (call.operation == "version") return call.respond.resolve(identity.version_text);
    if (call.operation == "identifier") return call.respond.resolve(identity.identifier);
    if (call.operation == "shell-version") return call.respond.resolve(std::string(kShellVersion));
    if (call.operation == "bundle-type") return call.respond.resolve(nullptr);
    if (call.operation == "register-listener") return register_listener(context, call);
    if (call.operation == "remove-listener") return remove_listener(call);
    call.respond.reject(unknown_operation(call));
  }

 private:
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

  void remove_listener(const Invocation& call) {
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
