// The facilities of one shell: the built-in ones first, then those the program registered, each
// set up once in that order at build and shut down once at exit.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "shell/facility.hpp"

namespace shell {

class FacilityRegistry {
 public:
  // `registered` in the program's order; the shell's own facilities go before them.
  explicit FacilityRegistry(std::vector<std::unique_ptr<Facility>> registered);

  // Routes each facility's commands through `dispatcher` and runs its set-up; stops at the first
  // that fails, naming it.
  Status set_up(Context& context, Dispatcher& dispatcher);
  void shut_down(Context& context);
  void before_restart(Context& context);
  void after_failed_restart(Context& context);
  // Sets up one more facility after the build and routes its commands; refuses a name taken.
  Status add(std::unique_ptr<Facility> facility, Context& context, Dispatcher& dispatcher);
  // nullptr when no facility has that name; safe from any thread.
  Facility* find(std::string_view name) const;

 private:
  // Guards the list against a lookup from a worker while setup adds a facility.
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Facility>> facilities_;
};

}  // namespace shell
