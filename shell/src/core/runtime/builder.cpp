// The builder's collecting half; build() lives with the backend it creates.
#include "runtime/builder_parts.hpp"

namespace shell {

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  parts_->facilities.push_back(std::move(facility));
  return *this;
}

Builder& Builder::commands(CommandHandler handler) {
  parts_->commands = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHandler handler) {
  parts_->setup = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_events = std::move(handler);
  return *this;
}

Builder& Builder::args(std::vector<std::string> launch_args) {
  parts_->args = std::move(launch_args);
  return *this;
}

Result<std::unique_ptr<App>> build_runtime(Config config, RuntimeParts& parts,
                                           std::unique_ptr<Backend> backend) {
  auto runtime = std::make_unique<Runtime>(std::move(config), std::move(parts), std::move(backend));
  if (auto status = runtime->build(); !status) return status.error();
  return std::unique_ptr<App>(std::move(runtime));
}

}  // namespace shell
