// Answering a request of a web view from an embedded asset table.
#include <fmt/format.h>

#include "shell/assets.hpp"

namespace shell {
namespace {

constexpr std::string_view kEntryPage = "index.html";

std::string key_of(std::string_view path) { return "/" + std::string(path); }

// A path that names no file, such as a page route of the interface reloaded in the window,
// falls back to a page so that the interface's router can take over.
const AssetEntry* find_with_fallbacks(const AssetTable& table, const std::string& path,
                                      const ServeOptions& options) {
  if (const auto* entry = table.find(key_of(path))) return entry;
  const std::string candidates[] = {path + ".html", path + "/index.html", std::string(kEntryPage)};
  std::string missing = path;
  for (const auto& candidate : candidates) {
    if (options.debug) {
      options.debug(fmt::format("asset {} not found; fallback to {}", missing, candidate));
    }
    if (const auto* entry = table.find(key_of(candidate))) return entry;
    missing = candidate;
  }
  return nullptr;
}

std::vector<std::string> to_strings(std::span<const std::string_view> views) {
  return {views.begin(), views.end()};
}

void append(std::vector<std::string>& to, std::span<const std::string_view> views) {
  to.insert(to.end(), views.begin(), views.end());
}

Result<std::vector<std::string>> take_nonces(std::string& page, std::string_view placeholder,
                                             const ServeOptions& options) {
  if (page.find(placeholder) == std::string::npos) return std::vector<std::string>{};
  if (!options.random64) return make_error("asset page needs nonces but no random source is set");
  return replace_nonce_placeholders(page, placeholder, options.random64);
}

// Fills the page's nonces before its templates, so that a template value can never obtain a
// nonce by containing a placeholder.
Status prepare_page(const AssetTable& table, ServedAsset& served, const ServeOptions& options) {
  std::string page(served.bytes.begin(), served.bytes.end());
  auto script_nonces = take_nonces(page, kScriptNoncePlaceholder, options);
  if (!script_nonces) return script_nonces.error();
  auto style_nonces = take_nonces(page, kStyleNoncePlaceholder, options);
  if (!style_nonces) return style_nonces.error();
  page = fill_templates(page, options.templates);

  PolicyAdditions additions{
      .script_nonces = std::move(*script_nonces),
      .script_hashes = to_strings(table.global_script_hashes),
      .style_nonces = std::move(*style_nonces),
      .style_hashes = to_strings(table.global_style_hashes),
      .isolation_origin = options.isolation_origin,
  };
  if (const auto* hashes = table.find_page(served.key)) {
    append(additions.script_hashes, hashes->script_hashes);
    append(additions.style_hashes, hashes->style_hashes);
  }
  served.csp = complete_csp(options.base_csp, additions);
  served.bytes.assign(page.begin(), page.end());
  return {};
}

}  // namespace

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                const ServeOptions& options) {
  const std::string path = normalize_request_path(request_path);
  const AssetEntry* entry = find_with_fallbacks(table, path, options);
  if (entry == nullptr) return make_error(fmt::format("asset not found: {}", path));

  auto bytes = brotli_decompress(entry->brotli);
  if (!bytes) {
    return make_error(
        fmt::format("failed to decompress asset {}: {}", entry->key, bytes.message()));
  }

  ServedAsset served{
      .key = std::string(entry->key), .bytes = std::move(*bytes), .mime = {}, .csp = {}};
  if (served.key.ends_with(".html")) {
    if (auto prepared = prepare_page(table, served, options); !prepared) return prepared.error();
  }
  served.mime = std::string(mime_type_for(served.key, served.bytes));
  return served;
}

}  // namespace shell
