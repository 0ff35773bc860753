/*
 * Wraps the configured RGBA icon bytes in a GdkPixbuf without copying them, or gives null when
 * they are malformed.
 */
#include "platform/gtk/icon_pixbuf.hpp"

namespace shell::gtk {

GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
  // Example: a 16x16 icon needs exactly 1024 bytes; any other count yields null.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return nullptr;
  }
  GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  return adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                         icon.height, icon.width * 4));
}

}  // namespace shell::gtk
