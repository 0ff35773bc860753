#include "platform/gtk/glib_ptr.hpp"

namespace shell::gtk {
namespace {

struct Release {
  gpointer object;
  void (*release)(gpointer);
};

gboolean run_release(gpointer data) {
  auto* job = static_cast<Release*>(data);
  job->release(job->object);
  delete job;
  return G_SOURCE_REMOVE;
}

}  // namespace

void release_on_main(gpointer object, void (*release)(gpointer)) {
  if (g_main_context_is_owner(g_main_context_default())) return release(object);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_release, new Release{object, release}, nullptr);
}

Error GErrorSlot::to_error(std::string_view failed_step, const char* fallback) const {
  return make_error(std::string(failed_step) + ": " + message(fallback));
}

}  // namespace shell::gtk
