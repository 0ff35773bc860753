// The file this process runs from.
#pragma once

#include <string>

namespace shell::gtk {

// The resolved path of the running executable; "/proc/self/exe" when it cannot be read.
std::string current_executable();

}  // namespace shell::gtk
