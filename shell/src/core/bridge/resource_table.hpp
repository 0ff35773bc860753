// Handles for native objects that outlive one call.
#pragma once

#include <map>
#include <mutex>

#include "shell/facility.hpp"

namespace shell {

class LockedResourceTable final : public ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource) override;
  std::shared_ptr<Resource> get(ResourceId id) const override;
  Status close(ResourceId id) override;
  // Closes every remaining handle (at exit).
  void close_all();

 private:
  mutable std::mutex mutex_;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
  ResourceId next_id_ = 1;
};

}  // namespace shell
