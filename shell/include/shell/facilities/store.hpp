// The settings store: JSON files in the application data folder, each kept as one in-memory
// object that every handle of the file shares, saved by itself shortly after each change and once
// more at exit.
#pragma once

#include <chrono>
#include <memory>

#include "shell/facility.hpp"

namespace shell {

struct StoreFacilityOptions {
  // A change is saved this long after the last change of its store (a new change restarts it).
  std::chrono::milliseconds save_delay{100};
};

std::unique_ptr<Facility> make_store_facility(StoreFacilityOptions options = {});

}  // namespace shell
