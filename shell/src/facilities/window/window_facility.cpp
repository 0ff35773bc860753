// The "window" facility. Bringing a window forward answers null or the platform's failure text;
// reads answer JSON values (see window_reads.hpp). `set-theme` sets the colour scheme of the
// program's native dialogs, which the desktop keeps for the whole program, not per window. `hide`
// exists for the default window set but the permission table never grants it.
#include <string>

#include "facilities/window/window_reads.hpp"
#include "shell/facilities/window.hpp"
#include "shell/operation_table.hpp"

namespace shell {
namespace {

// The `theme` argument: "light", "dark", or null (or absent) for the desktop's own scheme.
Result<std::optional<Theme>> theme_arg(const Invocation& call) {
  auto theme = optional_arg<std::string>(call, "theme");
  if (!theme) return theme.error();
  if (!*theme) return std::optional<Theme>();
  if (**theme == "light") return std::optional<Theme>(Theme::Light);
  if (**theme == "dark") return std::optional<Theme>(Theme::Dark);
  return make_error("unknown theme: " + **theme);
}

Status set_theme(Context& context, const Invocation& call) {
  auto theme = theme_arg(call);
  if (!theme) return theme.error();
  return context.platform().set_theme(*theme);
}

// The window the call names, or the caller's own.
Result<std::string> window_label(const Invocation& call) {
  auto label = optional_arg<std::string>(call, "label");
  if (!label) return label.error();
  return label->value_or(call.caller.window);
}

// A platform request on the labelled window.
template <Status (Platform::*Request)(const std::string&)>
Status on_window(Context& context, const Invocation& call) {
  return (context.platform().*Request)(*window_label(call));
}

class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<WindowFacility> operations = table();
    // Every operation names its window the same way, so a bad label fails before anything else.
    if (auto label = window_label(call); !label) return call.respond.reject(label.message());
    operations.run(*this, context, call);
  }

 private:
  static OperationTable<WindowFacility> table() {
    OperationTable<WindowFacility> operations = {
        {"show", &on_window<&Platform::window_show>},
        {"set-focus", &on_window<&Platform::window_focus>},
        {"unminimize", &on_window<&Platform::window_unminimize>},
        {"hide", &on_window<&Platform::window_hide>},
        {"set-theme", &set_theme},
        {"get-all-windows",
         [](Context& context, const Invocation&) { return context.platform().window_labels(); }},
        {"internal-toggle-maximize",
         [](Context&, const Invocation&) -> Status {
           return make_error("maximising a window is not available on this platform");
         }},
    };
    for (const auto& [operation, answer] : window::constant_reads()) {
      operations.add({operation, [answer](Context&, const Invocation&) { return answer; }});
    }
    for (const auto& [operation, read] : window::state_reads()) {
      operations.add({operation, [read](Context& context, const Invocation& call) -> Result<Json> {
                        auto info = context.platform().window_info(*window_label(call));
                        if (!info) return info.error();
                        return read(*info);
                      }});
    }
    return operations;
  }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace shell
