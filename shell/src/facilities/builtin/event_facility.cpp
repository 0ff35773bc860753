// Page-side event listeners and page-originated emits.
#include "shell/facilities.hpp"
#include "shell/operation_table.hpp"

namespace shell {

namespace {

class EventFacility final : public Facility {
 public:
  std::string_view name() const override { return "event"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<EventFacility> operations = {
        {"listen", &EventFacility::listen},
        {"unlisten", &EventFacility::unlisten},
        {"emit", [](Context& context, const Invocation& call) { emit(context, call, false); }},
        {"emit-to", [](Context& context, const Invocation& call) { emit(context, call, true); }},
    };
    operations.run(*this, context, call);
  }

 private:
  static void listen(Context& context, const Invocation& call) {
    auto event = arg<std::string>(call, "event");
    if (!event) return call.respond.reject(event.message());
    auto handler = arg<Json>(call, "handler");
    if (!handler) return call.respond.reject(handler.message());
    auto channel = Channel::from_arg(*handler, call.caller, context);
    if (!channel) return call.respond.reject(channel.message());
    auto target = optional_arg<std::string>(call, "target");
    std::string window = target.ok() && target->has_value() ? **target : call.caller.window;
    call.respond.resolve(context.events().listen_page(*event, window, std::move(channel).value()));
  }

  static void unlisten(Context& context, const Invocation& call) {
    auto id = arg<std::uint32_t>(call, "eventId");
    if (!id) return call.respond.reject(id.message());
    context.events().unlisten(*id);
    call.respond.resolve();
  }

  static void emit(Context& context, const Invocation& call, bool targeted) {
    auto event = arg<std::string>(call, "event");
    if (!event) return call.respond.reject(event.message());
    Json payload = call.payload.args.value("payload", Json());
    if (targeted) {
      auto target = arg<std::string>(call, "target");
      if (!target) return call.respond.reject(target.message());
      context.events().emit_to(*target, *event, payload);
    } else {
      context.events().emit(*event, payload);
    }
    call.respond.resolve();
  }
};

}  // namespace

std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace shell
