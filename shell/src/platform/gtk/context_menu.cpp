#include "platform/gtk/context_menu.hpp"

#include <vector>

namespace shell::gtk {

bool navigates(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return true;
    default:
      return false;
  }
}

void remove_navigation_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> doomed;
  // A separator goes too when nothing kept comes before it or it follows another one.
  bool after_kept = false;
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_kept || pending_separator) {
        doomed.push_back(item);
      } else {
        pending_separator = item;
      }
    } else if (navigates(webkit_context_menu_item_get_stock_action(item))) {
      doomed.push_back(item);
    } else {
      after_kept = true;
      pending_separator = nullptr;
    }
  }
  if (pending_separator) doomed.push_back(pending_separator);
  for (WebKitContextMenuItem* item : doomed) webkit_context_menu_remove(menu, item);
}

}  // namespace shell::gtk
