#include "facilities/updater/pending_update.hpp"

namespace shell::updater {

bool PendingUpdateResource::begin_work() {
  std::lock_guard lock(mutex_);
  if (busy_) return false;
  busy_ = true;
  return true;
}

void PendingUpdateResource::end_work() {
  std::lock_guard lock(mutex_);
  busy_ = false;
}

void PendingUpdateResource::keep_package(Bytes package) {
  auto kept = std::make_shared<const Bytes>(std::move(package));
  std::lock_guard lock(mutex_);
  package_ = std::move(kept);
}

std::shared_ptr<const Bytes> PendingUpdateResource::package() const {
  std::lock_guard lock(mutex_);
  return package_;
}

}  // namespace shell::updater
