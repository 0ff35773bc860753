#include "platform/gtk/file_once.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "platform/gtk/glib_ptr.hpp"

namespace shell::gtk {

namespace {

bool holds(const std::filesystem::path& path, std::string_view bytes) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return false;
  GCharPtr owned(contents);
  return std::string_view(owned.get(), size) == bytes;
}

}  // namespace

Status write_if_changed(const std::filesystem::path& path, std::string_view bytes,
                        mode_t folder_mode) {
  if (holds(path, bytes)) return {};
  const std::filesystem::path folder = path.parent_path();
  if (g_mkdir_with_parents(folder.c_str(), static_cast<int>(folder_mode)) != 0) {
    return make_error("failed to create " + folder.string());
  }
  GErrorSlot error;
  const auto flags = static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                        G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                flags, 0644, error.out())) {
    return error.to_error("failed to write " + path.string());
  }
  return {};
}

}  // namespace shell::gtk
