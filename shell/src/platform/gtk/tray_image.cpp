/*
 * Writes the tray's image files into one folder. encode_png checks the configured pixels through
 * icon_pixbuf and encodes them as PNG, and themed_file builds each extra size's path in an hicolor
 * theme layout. write_tray_image writes the main file first, then each supplied PNG size, and
 * stops at the first failed write.
 */
#include "platform/gtk/tray_image.hpp"

#include <string>
#include <string_view>

#include "platform/gtk/file_once.hpp"
#include "platform/gtk/icon_pixbuf.hpp"

namespace shell::gtk {

namespace {

// This mode goes to write_if_changed for the folders it makes, giving owner-only access.
constexpr mode_t kPrivateFolder = 0700;

Result<std::string> encode_png(const WindowIcon& image) {
  auto pixbuf = icon_pixbuf(image);
  // Null comes from icon_pixbuf's size check: zero dimensions or a byte count that does not match
  // them.
  if (!pixbuf) return make_error("the tray image is empty or malformed");
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorSlot error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", error.out(), nullptr)) {
    return error.to_error("failed to encode the tray image");
  }
  GCharPtr owned(buffer);
  // GCharPtr frees GLib's buffer after its bytes are copied into the returned string.
  return std::string(owned.get(), size);
}

std::filesystem::path themed_file(const std::filesystem::path& folder, int size) {
  const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
  // Example: size 48 gives folder/hicolor/48x48/apps/tray-icon.png.
  return folder / "hicolor" / dimensions / "apps" / (std::string(kTrayImageName) + ".png");
}

}  // namespace

Result<std::filesystem::path> write_tray_image(const WindowIcon& image,
                                               std::span<const IconPng> sizes,
                                               const std::filesystem::path& folder) {
  auto png = encode_png(image);
  if (!png) return png.error();
  std::filesystem::path file = folder / (std::string(kTrayImageName) + ".png");
  if (auto written = write_if_changed(file, *png, kPrivateFolder); !written) return written.error();
  for (const IconPng& icon : sizes) {
    const std::string_view bytes(reinterpret_cast<const char*>(icon.png.data()), icon.png.size());
    if (auto written = write_if_changed(themed_file(folder, icon.size), bytes, kPrivateFolder);
        !written) {
      return written.error();
    }
  }
  return file;
}

}  // namespace shell::gtk
