// Placeholders in served pages: nonces drawn per request and templates filled at serving time.
#include <string>

#include "shell/assets.hpp"

namespace shell {

std::vector<std::string> replace_nonce_placeholders(
    std::string& page, std::string_view placeholder,
    const std::function<std::uint64_t()>& random64) {
  std::vector<std::string> sources;
  if (placeholder.empty()) return sources;
  std::string out;
  std::size_t from = 0;
  for (auto at = page.find(placeholder); at != std::string::npos;
       at = page.find(placeholder, from)) {
    const std::string nonce = std::to_string(random64());
    out.append(page, from, at - from);
    out += nonce;
    sources.push_back("'nonce-" + nonce + "'");
    from = at + placeholder.size();
  }
  if (sources.empty()) return sources;
  out.append(page, from);
  page = std::move(out);
  return sources;
}

std::string fill_templates(std::string_view page,
                           const std::vector<std::pair<std::string, std::string>>& templates) {
  std::string out;
  out.reserve(page.size());
  std::size_t from = 0;
  while (true) {
    // The earliest placeholder wins; at the same place, the longer one.
    std::size_t best_at = std::string_view::npos;
    const std::pair<std::string, std::string>* best = nullptr;
    for (const auto& entry : templates) {
      if (entry.first.empty()) continue;
      const auto at = page.find(entry.first, from);
      if (at == std::string_view::npos) continue;
      if (at < best_at || (at == best_at && entry.first.size() > best->first.size())) {
        best_at = at;
        best = &entry;
      }
    }
    if (best == nullptr) break;
    out.append(page.substr(from, best_at - from));
    out += best->second;
    from = best_at + best->first.size();
  }
  out.append(page.substr(from));
  return out;
}

}  // namespace shell
