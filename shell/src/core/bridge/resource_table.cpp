#include "bridge/resource_table.hpp"

namespace shell {

ResourceId LockedResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId id = next_id_++;
  resources_.emplace(id, std::move(resource));
  return id;
}

std::shared_ptr<Resource> LockedResourceTable::get(ResourceId id) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(id);
  return it == resources_.end() ? nullptr : it->second;
}

Status LockedResourceTable::close(ResourceId id) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    if (it == resources_.end())
      return make_error("resource id " + std::to_string(id) + " is invalid");
    resource = std::move(it->second);
    resources_.erase(it);
  }
  // Outside the lock: closing may add or close other handles.
  resource->close();
  return {};
}

void LockedResourceTable::close_all() {
  std::map<ResourceId, std::shared_ptr<Resource>> remaining;
  {
    std::lock_guard lock(mutex_);
    remaining.swap(resources_);
  }
  for (auto& [id, resource] : remaining) resource->close();
}

}  // namespace shell
