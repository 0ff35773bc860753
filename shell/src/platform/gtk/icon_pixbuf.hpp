// The program's built-in RGBA icon as a GdkPixbuf, for the windows and the tray.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/glib_ptr.hpp"
#include "shell/config.hpp"

namespace shell::gtk {

// None when the icon is empty or its pixels do not fill its size. The pixbuf reads the icon's
// pixels in place: they must outlive it.
GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon);

}  // namespace shell::gtk
