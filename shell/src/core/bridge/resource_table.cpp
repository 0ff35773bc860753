#include "bridge/resource_table.hpp"

namespace shell {

ResourceId LockedResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId id = next_id_++;
  resources_.emplace(id, Entry{std::move(resource), ServingPage::current()});
  return id;
}

std::shared_ptr<Resource> LockedResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second.resource;
}

Status LockedResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end())
      return make_error("resource id " + std::to_string(id) + " is invalid");
    resource = std::move(it->second.resource);
    resources_.erase(it);
  }
  // Outside the lock: closing may add or close other handles.
  resource->close();
  return {};
}

void LockedResourceTable::close_page_load(PageLoadId load) {
  if (load == 0) return;
  std::map<ResourceId, Entry> owned;
  {
    std::lock_guard lock(mutex_);
    for (auto it = resources_.begin(); it != resources_.end();) {
      if (it->second.owner == load) {
        owned.insert(resources_.extract(it++));
      } else {
        ++it;
      }
    }
  }
  close_each(owned);
}

void LockedResourceTable::close_all() {
  std::map<ResourceId, Entry> remaining;
  {
    std::lock_guard lock(mutex_);
    remaining.swap(resources_);
  }
  close_each(remaining);
}

void LockedResourceTable::close_each(std::map<ResourceId, Entry>& entries) {
  for (auto& [id, entry] : entries) entry.resource->close();
}

}  // namespace shell
