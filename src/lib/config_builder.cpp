// Builds the built-in configuration from the values fixed at build time.
#include <span>

#include "generated/app_config.inc"
#include "lib/app.hpp"
#include "lib/embedded.hpp"

namespace tolva {

namespace {

// Fills the one window entry field by field from the build-time constants; no value is checked,
// clamped or defaulted here.
shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = config::kWindowLabel;
  window.url = config::kWindowUrl;
  window.title = config::kWindowTitle;
  window.width = config::kWindowWidth;
  window.height = config::kWindowHeight;
  window.min_width = config::kWindowMinWidth;
  window.min_height = config::kWindowMinHeight;
  window.center = config::kWindowCenter;
  window.visible = config::kWindowVisible;
  window.focus = config::kWindowFocus;
  window.resizable = config::kWindowResizable;
  return window;
}

}  // namespace

// Returns the first failure it meets. An unparsable version string or a failed isolation key ends
// the build, and the partly filled Config is dropped. Everything after a failed step is never
// filled in.
shell::Result<shell::Config> generated_context() {
  shell::Config config;
  auto version = shell::parse_semver(config::kVersion);
  if (!version) return version.error();
  // The version is stored twice: once as the raw string and once as its parsed form.
  config.identity = {config::kProductName, config::kVersion, std::move(version).value(),
                     config::kIdentifier, config::kPackageName};
  config.windows.push_back(main_window());
  config.csp = config::kCsp;
  auto key = shell::new_isolation_key();
  if (!key) return key.error();
  config.isolation.scheme = config::kIsolationScheme;
  config.isolation.key = *key;
  config.isolation.assets = &isolation_assets();
  config.assets = &main_assets();
  config.deep_link_schemes.assign(std::begin(config::kDeepLinkSchemes),
                                  std::end(config::kDeepLinkSchemes));
  config.updater.endpoints.assign(std::begin(config::kUpdaterEndpoints),
                                  std::end(config::kUpdaterEndpoints));
  config.updater.pubkey = config::kUpdaterPubkey;
  config.updater.tls_ca_file = config::kUpdaterTlsCaFile;
  config.permissions = ui_permission_table();
  auto icon = default_window_icon();
  // The default icon's size is given here as 32 by 32. It is not read from the image bytes.
  config.icon = {32, 32, icon};
  // Entries are copied in the order application_icon_set returns them. Each size and PNG span is
  // paired into icon_set unchanged.
  for (const auto& [size, png] : application_icon_set()) config.icon_set.push_back({size, png});
  return config;
}

}  // namespace tolva
