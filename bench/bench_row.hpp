// One row of the table `make bench` prints. Every benchmark program writes its figures as lines
//   ROW|figure|ours|floor|ratio
// on standard output (floor and ratio "-" where there is none); bench/table collects them from
// all programs and prints them together. Other output is progress and goes to the log.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

inline void print_row(std::string_view figure, std::string_view ours, std::string_view floor,
                      std::optional<double> ratio) {
  char ratio_text[32] = "-";
  if (ratio) std::snprintf(ratio_text, sizeof ratio_text, "%.2f", *ratio);
  std::printf("ROW|%.*s|%.*s|%.*s|%s\n", static_cast<int>(figure.size()), figure.data(),
              static_cast<int>(ours.size()), ours.data(), static_cast<int>(floor.size()),
              floor.data(), ratio_text);
  std::fflush(stdout);
}

// "0.873 s", "1.20 ms", "251.3 MB": a figure with its unit.
inline std::string seconds_text(double seconds) {
  char text[32];
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000.0);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  }
  return text;
}

inline std::string megabytes_text(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace bench
