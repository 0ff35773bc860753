// A pending update as the page holds it: the offer from the check and, once downloaded, the
// package. One download or installation runs at a time.
#pragma once

#include <memory>
#include <mutex>

#include "facilities/updater/update_check.hpp"
#include "shell/facility.hpp"

namespace shell::updater {

class PendingUpdateResource final : public Resource {
 public:
  explicit PendingUpdateResource(PendingUpdate update) : update_(std::move(update)) {}

  const PendingUpdate& update() const { return update_; }

  // False while another download or installation of this update runs.
  bool begin_work();
  void end_work();

  void keep_package(Bytes package);
  // Null until a download finished.
  std::shared_ptr<const Bytes> package() const;

 private:
  const PendingUpdate update_;
  mutable std::mutex mutex_;
  bool busy_ = false;
  std::shared_ptr<const Bytes> package_;
};

// Ends the work on an update when it goes out of scope, whichever way the work ends.
class UpdateWork {
 public:
  explicit UpdateWork(std::shared_ptr<PendingUpdateResource> update) : update_(std::move(update)) {}
  ~UpdateWork() {
    if (update_) update_->end_work();
  }
  UpdateWork(const UpdateWork&) = delete;
  UpdateWork& operator=(const UpdateWork&) = delete;

  PendingUpdateResource& update() const { return *update_; }

 private:
  std::shared_ptr<PendingUpdateResource> update_;
};

}  // namespace shell::updater
