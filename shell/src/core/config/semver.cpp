#include <charconv>
#include <vector>

#include "shell/config.hpp"

namespace shell {

namespace {

bool is_identifier_text(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_numeric(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

bool valid_dotted(std::string_view text, bool forbid_leading_zero) {
  for (auto part : split(text, '.')) {
    if (!is_identifier_text(part)) return false;
    if (forbid_leading_zero && is_numeric(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

bool parse_number(std::string_view part, std::uint64_t& out) {
  if (!is_numeric(part) || (part.size() > 1 && part[0] == '0')) return false;
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
  return ec == std::errc() && ptr == part.data() + part.size();
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto fail = [&] { return make_error("invalid semantic version: " + std::string(text)); };
  SemVer version;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_dotted(version.build, false)) return fail();
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_dotted(version.pre_release, true)) return fail();
    core = core.substr(0, dash);
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) ||
      !parse_number(numbers[1], version.minor) || !parse_number(numbers[2], version.patch)) {
    return fail();
  }
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre_release == b.pre_release) return 0;
  if (a.pre_release.empty()) return 1;
  if (b.pre_release.empty()) return -1;
  auto left = split(a.pre_release, '.');
  auto right = split(b.pre_release, '.');
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    bool ln = is_numeric(left[i]), rn = is_numeric(right[i]);
    if (ln && rn) {
      std::uint64_t x = 0, y = 0;
      std::from_chars(left[i].data(), left[i].data() + left[i].size(), x);
      std::from_chars(right[i].data(), right[i].data() + right[i].size(), y);
      if (x != y) return x < y ? -1 : 1;
    } else if (ln != rn) {
      return ln ? -1 : 1;
    } else if (left[i] != right[i]) {
      return left[i] < right[i] ? -1 : 1;
    }
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

}  // namespace shell
