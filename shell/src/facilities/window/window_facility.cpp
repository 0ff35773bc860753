// The "window" facility. Bringing a window forward answers null or the platform's failure text;
// reads answer JSON values (see window_reads.hpp). `hide` exists for the default window set but
// the permission table never grants it.
#include <string>

#include "facilities/window/window_reads.hpp"
#include "shell/facilities/window.hpp"

namespace shell {
namespace {

class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }

  void invoke(Context& context, Invocation call) override {
    auto label = window_label(call);
    if (!label) return call.respond.reject(label.message());
    Platform& platform = context.platform();
    const std::string_view operation = call.operation;

    if (operation == "show") return call.respond.answer(platform.window_show(*label));
    if (operation == "set-focus") return call.respond.answer(platform.window_focus(*label));
    if (operation == "unminimize") return call.respond.answer(platform.window_unminimize(*label));
    if (operation == "hide") return call.respond.answer(platform.window_hide(*label));
    if (operation == "get-all-windows") return call.respond.resolve(platform.window_labels());
    if (operation == "internal-toggle-maximize") {
      return call.respond.reject("maximising a window is not available on this platform");
    }
    if (auto constant = window::constant_read(operation)) return call.respond.resolve(*constant);

    if (!window::is_state_read(operation)) return call.respond.reject(unknown_operation(call));

    auto info = platform.window_info(*label);
    if (!info) return call.respond.reject(info.message());
    call.respond.resolve(*window::read_from_info(operation, *info));
  }

 private:
  static Result<std::string> window_label(const Invocation& call) {
    auto label = optional_arg<std::string>(call, "label");
    if (!label) return label.error();
    return label->value_or(call.caller.window);
  }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace shell
