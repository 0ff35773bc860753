// The web view's own context menu, without the entries that would navigate the page away.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Reload, Back, Forward, Stop and every "Open … in new window" entry leave or replace the
// program's page; editing entries (copy, paste, select all, spelling) stay.
bool navigates(WebKitContextMenuAction action);

// Removes those entries from `menu`.
void remove_navigation_items(WebKitContextMenu* menu);

}  // namespace shell::gtk
