#include "platform/gtk/tray_image.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <string_view>

#include "platform/gtk/icon_pixbuf.hpp"

namespace shell::gtk {

namespace {

Result<std::string> encode_png(const WindowIcon& image) {
  auto pixbuf = icon_pixbuf(image);
  if (!pixbuf) return make_error("the tray image is empty or malformed");
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorSlot error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr)) {
    return error.to_error("failed to encode the tray image");
  }
  GCharPtr owned(buffer);
  return std::string(owned.get(), size);
}

bool file_holds(const std::filesystem::path& file, std::string_view bytes) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &size, nullptr)) return false;
  GCharPtr owned(contents);
  return std::string_view(owned.get(), size) == bytes;
}

}  // namespace

Result<std::filesystem::path> write_tray_image(const WindowIcon& image,
                                               const std::filesystem::path& folder) {
  auto png = encode_png(image);
  if (!png) return png.error();
  std::filesystem::path file = folder / (std::string(kTrayImageName) + ".png");
  if (file_holds(file, *png)) return file;
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return make_error("failed to create the folder " + folder.string() + ": " + g_strerror(errno));
  }
  // Written aside and renamed, so a tray host never reads half a file.
  GErrorSlot error;
  if (!g_file_set_contents(file.c_str(), png->data(), static_cast<gssize>(png->size()),
                           error.out())) {
    return error.to_error("failed to write " + file.string());
  }
  return file;
}

}  // namespace shell::gtk
