#include <set>

#include "shell/tray.hpp"

namespace shell {

Result<MenuItem> make_menu_item(std::string id, std::string text, bool enabled) {
  if (id.empty()) return make_error("a menu item needs an id");
  return MenuItem{std::move(id), std::move(text), enabled};
}

Result<Menu> make_menu(std::vector<MenuItem> items) {
  if (items.empty()) return make_error("a menu needs at least one item");
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (!ids.insert(item.id).second) return make_error("duplicate menu item id: " + item.id);
  }
  return Menu{std::move(items)};
}

}  // namespace shell
