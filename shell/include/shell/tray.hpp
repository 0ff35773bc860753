// The tray icon in the desktop's status area and its menu of plain items.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/result.hpp"

namespace shell {

// A plain, clickable entry: no keyboard accelerator, no submenu, no check mark.
struct MenuItem {
  std::string id;  // what the menu handler is told when the item is chosen
  std::string text;
  bool enabled = true;
};

// Items in display order, without separators.
struct Menu {
  std::vector<MenuItem> items;
};

// Refuses an empty id: the handler could not tell the item apart.
Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled);
// Refuses a menu without items and two items sharing an id.
Result<Menu> make_menu(std::vector<MenuItem> items);

// Called on the main thread with the id of the chosen item.
using MenuHandler = std::function<void(const std::string& id)>;

struct TrayIconOptions {
  // RGBA pixels, shown in their own colours; read during the call only.
  WindowIcon image;
  // The same icon at the sizes of the icon set, for a status area that draws it larger.
  std::vector<IconPng> sizes;
  Menu menu;
  MenuHandler on_menu_item;
};

}  // namespace shell
