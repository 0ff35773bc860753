// What a Context offers when its implementation has nothing better.
#include "shell/facility.hpp"

namespace shell {

Status Context::add_facility(std::unique_ptr<Facility> facility) {
  return make_error("this context cannot add the " + std::string(facility->name()) + " facility");
}

}  // namespace shell
