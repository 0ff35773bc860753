// The configuration the program hands the shell at build time; immutable afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.hpp"
#include "shell/assets.hpp"

namespace shell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; errors name the text.
Result<SemVer> parse_semver(std::string_view text);
// Orders by precedence (build metadata ignored): negative, 0 or positive.
int compare_semver(const SemVer& a, const SemVer& b);

struct Identity {
  std::string product_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;  // path of the entry page inside the embedded assets
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  bool visible = true;
  bool focus = true;
  bool resizable = true;
};

// The program's pages come from the app scheme on this host; the isolation frame's page from its
// own scheme on the same host.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct IsolationConfig {
  std::string scheme;  // private scheme of the isolation frame, fixed per build
  std::array<std::uint8_t, 32> key{};
  const AssetTable* assets = nullptr;

  std::string origin() const { return scheme + "://" + std::string(kPageHost); }
};

// A fresh key for the isolation frame from the system's secure random source; the program's
// configuration takes a new one at every start.
Result<std::array<std::uint8_t, 32>> new_isolation_key();

// Whether `url` lies in `origin` (the origin itself, or followed by a path, query or fragment).
bool within_origin(std::string_view url, std::string_view origin);

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 text of a minisign public-key file
  // Certificates the update transfers trust; the system's when empty. Only test builds set it.
  std::string tls_ca_file;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

// One size of the application's icon: a square PNG `size` pixels wide.
struct IconPng {
  int size = 0;
  std::span<const std::uint8_t> png;
};

struct Config {
  Identity identity;
  std::vector<WindowConfig> windows;
  std::string csp;
  IsolationConfig isolation;
  const AssetTable* assets = nullptr;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  acl::PermissionTable permissions;
  WindowIcon icon;
  // The icon at every size the icon set has, for the desktop's launchers and status area.
  std::vector<IconPng> icon_set;
};

}  // namespace shell
