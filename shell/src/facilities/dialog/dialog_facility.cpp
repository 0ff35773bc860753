// The "dialog" facility. `message` answers the label of the pressed button; `open` answers the
// picked path (a list of paths with `multiple`), or null when the picker was cancelled.
#include <optional>
#include <string>
#include <vector>

#include "shell/facilities/dialog.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

Result<DialogKind> dialog_kind(const std::optional<std::string>& text) {
  if (!text || *text == "info") return DialogKind::Info;
  if (*text == "warning") return DialogKind::Warning;
  if (*text == "error") return DialogKind::Error;
  return make_error("unknown dialog kind " + *text + ": expected info, warning or error");
}

Result<MessageDialogOptions> message_options(const Invocation& call) {
  auto message = arg<std::string>(call, "message");
  if (!message) return message.error();
  auto title = optional_arg<std::string>(call, "title");
  if (!title) return title.error();
  auto kind_text = optional_arg<std::string>(call, "kind");
  if (!kind_text) return kind_text.error();
  auto kind = dialog_kind(*kind_text);
  if (!kind) return kind.error();
  auto buttons = optional_arg<std::vector<std::string>>(call, "buttons");
  if (!buttons) return buttons.error();
  return MessageDialogOptions{title->value_or(""), std::move(message).value(), *kind,
                              buttons->value_or(std::vector<std::string>{})};
}

Result<OpenDialogOptions> open_options(const Invocation& call) {
  OpenDialogOptions options;
  auto title = optional_arg<std::string>(call, "title");
  if (!title) return title.error();
  auto directory = optional_arg<bool>(call, "directory");
  if (!directory) return directory.error();
  auto multiple = optional_arg<bool>(call, "multiple");
  if (!multiple) return multiple.error();
  auto default_path = optional_arg<std::string>(call, "defaultPath");
  if (!default_path) return default_path.error();
  options.title = title->value_or("");
  options.directory = directory->value_or(false);
  options.multiple = multiple->value_or(false);
  if (default_path->has_value() && !(*default_path)->empty()) {
    options.default_path = std::filesystem::path(**default_path);
  }
  return options;
}

class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<DialogFacility> operations = {
        {"message", &DialogFacility::message},
        {"open", &DialogFacility::open},
        {"save", &DialogFacility::save},
    };
    operations.run(*this, context, call);
  }

 private:
  static Status save(Context&, const Invocation&) {
    return make_error("the save dialog is not available on this platform");
  }

  static void message(Context& context, const Invocation& call) {
    auto options = message_options(call);
    if (!options) return call.respond.reject(options.message());
    context.platform().message_dialog(
        call.caller.window, std::move(options).value(),
        [respond = call.respond](std::string label) { respond.resolve(std::move(label)); });
  }

  static void open(Context& context, const Invocation& call) {
    auto options = open_options(call);
    if (!options) return call.respond.reject(options.message());
    const bool directory = options->directory;
    const bool multiple = options->multiple;
    context.platform().open_dialog(
        call.caller.window, std::move(options).value(),
        [&context, respond = call.respond, directory,
         multiple](std::optional<std::vector<std::string>> picked) {
          if (!picked || picked->empty()) return respond.resolve(nullptr);
          if (directory) {
            for (const auto& folder : *picked) context.acl().allow_picked_folder(folder);
          }
          respond.resolve(multiple ? Json(*picked) : Json(picked->front()));
        });
  }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace shell
