#include "runtime/guarded_task.hpp"

namespace shell {

std::string failed_call_text(const char* what) { return std::string("the call failed: ") + what; }

}  // namespace shell
