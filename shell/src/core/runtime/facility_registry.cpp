#include "runtime/facility_registry.hpp"

#include <fmt/format.h>

#include "shell/facilities.hpp"
#include "shell/facilities/app.hpp"
#include "shell/facilities/path.hpp"
#include "shell/facilities/window.hpp"

namespace shell {

FacilityRegistry::FacilityRegistry(std::vector<std::unique_ptr<Facility>> registered) {
  facilities_.push_back(make_event_facility());
  facilities_.push_back(make_resources_facility());
  facilities_.push_back(make_window_facility());
  facilities_.push_back(make_app_facility());
  facilities_.push_back(make_path_facility());
  for (auto& facility : registered) facilities_.push_back(std::move(facility));
}

Status FacilityRegistry::set_up(Context& context, Dispatcher& dispatcher) {
  for (auto& facility : facilities_) {
    dispatcher.add_facility(*facility);
    if (auto status = facility->setup(context); !status) {
      return make_error(
          fmt::format("failed to set up the {} facility: {}", facility->name(), status.message()));
    }
  }
  return {};
}

void FacilityRegistry::shut_down(Context& context) {
  for (auto& facility : facilities_) facility->shutdown(context);
}

void FacilityRegistry::before_restart(Context& context) {
  for (auto& facility : facilities_) facility->before_restart(context);
}

void FacilityRegistry::after_failed_restart(Context& context) {
  for (auto& facility : facilities_) facility->after_failed_restart(context);
}

Status FacilityRegistry::add(std::unique_ptr<Facility> facility, Context& context,
                             Dispatcher& dispatcher) {
  if (find(facility->name())) {
    return make_error(fmt::format("a facility named {} is already registered", facility->name()));
  }
  if (auto status = facility->setup(context); !status) {
    return make_error(
        fmt::format("failed to set up the {} facility: {}", facility->name(), status.message()));
  }
  dispatcher.add_facility(*facility);
  std::lock_guard lock(mutex_);
  facilities_.push_back(std::move(facility));
  return {};
}

Facility* FacilityRegistry::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& facility : facilities_) {
    if (facility->name() == name) return facility.get();
  }
  return nullptr;
}

}  // namespace shell
