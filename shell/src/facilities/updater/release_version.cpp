#include "facilities/updater/release_version.hpp"

#include <algorithm>
#include <vector>

namespace shell::updater {

namespace {

std::vector<std::string_view> dotted_parts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view part) {
  return !part.empty() &&
         std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length: fewer significant digits is smaller; equal values fall back to the
// text so that "01" and "1" still have a fixed order.
int compare_numeric(std::string_view a, std::string_view b) {
  auto significant = [](std::string_view digits) {
    auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
  };
  auto x = significant(a), y = significant(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  if (int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
  if (int c = a.compare(b); c != 0) return c < 0 ? -1 : 1;
  return 0;
}

// Identifier by identifier as semantic versions order pre-releases: numbers numerically and below
// words, words in ASCII order, a shorter list below a longer one it begins.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto left = dotted_parts(a), right = dotted_parts(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool ln = all_digits(left[i]), rn = all_digits(right[i]);
    int c = 0;
    if (ln && rn) {
      c = compare_numeric(left[i], right[i]);
    } else if (ln != rn) {
      c = ln ? -1 : 1;
    } else if (int t = left[i].compare(right[i]); t != 0) {
      c = t < 0 ? -1 : 1;
    }
    if (c != 0) return c;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

int compare_build(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return -1;
  if (b.empty()) return 1;
  return compare_identifiers(a, b);
}

}  // namespace

Result<SemVer> parse_offered_version(std::string_view text) {
  auto first = text.find_first_not_of('v');
  return parse_semver(first == std::string_view::npos ? std::string_view() : text.substr(first));
}

int compare_versions(const SemVer& a, const SemVer& b) {
  if (int c = compare_semver(a, b); c != 0) return c;
  return compare_build(a.build, b.build);
}

std::string version_text(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + version.pre_release;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

}  // namespace shell::updater
