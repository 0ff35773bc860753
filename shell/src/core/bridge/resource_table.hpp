// Handles for native objects that outlive one call, each owned by the page load that opened it.
#pragma once

#include <map>
#include <mutex>

#include "runtime/page_loads.hpp"
#include "shell/facility.hpp"

namespace shell {

class LockedResourceTable final : public ResourceTable {
 public:
  // The handle belongs to the page load being served on this thread (none outside a call).
  ResourceId add(std::shared_ptr<Resource> resource) override;
  std::shared_ptr<Resource> get(ResourceId id) const override;
  Status close(ResourceId id) override;
  // Closes the handles that `load` opened (its page is gone).
  void close_page_load(PageLoadId load);
  // Closes every remaining handle (at exit).
  void close_all();

 private:
  struct Entry {
    std::shared_ptr<Resource> resource;
    PageLoadId owner = 0;
  };
  static void close_each(std::map<ResourceId, Entry>& entries);

  mutable std::mutex mutex_;
  std::map<ResourceId, Entry> resources_;
  ResourceId next_id_ = 1;
};

}  // namespace shell
