#include "facilities/updater/rfc3339.hpp"

namespace shell::updater {

namespace {

// Reads `count` digits at `at` into `value`; advances `at`.
bool read_digits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  if (text.size() - at < count) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool read_char(std::string_view text, std::size_t& at, char expected) {
  if (at >= text.size() || text[at] != expected) return false;
  ++at;
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool read_full_date(std::string_view text, std::size_t& at) {
  int year = 0, month = 0, day = 0;
  if (!read_digits(text, at, 4, year) || !read_char(text, at, '-') ||
      !read_digits(text, at, 2, month) || !read_char(text, at, '-') ||
      !read_digits(text, at, 2, day)) {
    return false;
  }
  return month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

bool read_partial_time(std::string_view text, std::size_t& at) {
  int hour = 0, minute = 0, second = 0;
  if (!read_digits(text, at, 2, hour) || !read_char(text, at, ':') ||
      !read_digits(text, at, 2, minute) || !read_char(text, at, ':') ||
      !read_digits(text, at, 2, second)) {
    return false;
  }
  if (hour > 23 || minute > 59 || second > 60) return false;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == digits_start) return false;
  }
  return true;
}

bool read_offset(std::string_view text, std::size_t& at) {
  if (at >= text.size()) return false;
  char sign = text[at];
  if (sign == 'Z' || sign == 'z') {
    ++at;
    return true;
  }
  if (sign != '+' && sign != '-') return false;
  ++at;
  int hours = 0, minutes = 0;
  return read_digits(text, at, 2, hours) && read_char(text, at, ':') &&
         read_digits(text, at, 2, minutes) && hours <= 23 && minutes <= 59;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) {
  std::size_t at = 0;
  if (!read_full_date(text, at)) return false;
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't')) return false;
  ++at;
  return read_partial_time(text, at) && read_offset(text, at) && at == text.size();
}

}  // namespace shell::updater
