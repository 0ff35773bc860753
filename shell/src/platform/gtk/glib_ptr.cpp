#include "platform/gtk/glib_ptr.hpp"

namespace shell::gtk {

Error GErrorSlot::to_error(std::string_view failed_step, const char* fallback) const {
  return make_error(std::string(failed_step) + ": " + message(fallback));
}

}  // namespace shell::gtk
