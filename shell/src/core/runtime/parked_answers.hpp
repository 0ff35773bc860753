// Byte answers to calls that came as script messages: parked under a ticket that the page then
// fetches once over the app scheme, so bytes still travel as bytes. They belong to the page load
// that made the call.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "runtime/page_loads.hpp"
#include "shell/facility.hpp"

namespace shell {

class ParkedAnswers {
 public:
  // The ticket is all the page needs to fetch the bytes: it comes from the secure source only.
  Result<std::uint64_t> park(PageLoadId page_load, Bytes bytes);
  // The bytes of the ticket written as `ticket_text`, once.
  std::optional<Bytes> take(std::string_view ticket_text);
  // A page that went away never fetches what was parked for it.
  void drop_page_load(PageLoadId page_load);

 private:
  struct Parked {
    PageLoadId page_load = 0;
    Bytes bytes;
  };
  std::map<std::uint64_t, Parked> parked_;
};

}  // namespace shell
