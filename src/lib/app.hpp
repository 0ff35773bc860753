// The program's native entry points and handlers.
#pragma once

#include "shell/app.hpp"

namespace tolva {

// Builds the shell, registers its facilities and runs the event loop; never returns.
[[noreturn]] void run(int argc, char** argv);

// The built-in configuration; runs on the configuration thread.
shell::Result<shell::Config> generated_context();

shell::Status setup_app(shell::Context& context);
void handle_tray_menu_event(shell::Context& context, const std::string& id);
void handle_window_event(shell::Context& context, shell::WindowEvent& event);
void handle_run_event(shell::Context& context, const shell::RunEvent& event);
void handle_second_instance(shell::Context& context, const std::vector<std::string>& args,
                            const std::string& cwd);

}  // namespace tolva
