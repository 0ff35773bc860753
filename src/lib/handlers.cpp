#include "lib/app.hpp"

namespace tolva {

shell::Status setup_app(shell::Context& context) {
  context.log(shell::LogLevel::Info, "helper", "Tolva Helper started");
  return {};
}

void handle_window_event(shell::Context&, shell::WindowEvent&) {}

void handle_run_event(shell::Context&, const shell::RunEvent&) {}

void handle_second_instance(shell::Context&, const std::vector<std::string>&, const std::string&) {}

}  // namespace tolva
