#pragma once

#include <string_view>

namespace shell::updater {

// True for an RFC 3339 date-time ("2024-05-01T12:30:00Z", "2024-05-01t12:30:00.5+02:00"): the
// grammar, days within their month (leap years counted), a leap second allowed as second 60.
bool is_rfc3339_date_time(std::string_view text);

}  // namespace shell::updater
