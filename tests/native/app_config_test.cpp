// The built-in configuration as the program builds it at start.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "lib/app.hpp"
#include "lib/embedded.hpp"

namespace {

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=' && !out.empty() && text.size() % 4 == 0) {
    out.pop_back();  // EVP_DecodeBlock keeps the padding's zero bytes
    if (text[text.size() - 2] != '=') break;
    out.pop_back();
    break;
  }
  return out;
}

TEST(BuiltInConfig, IdentityWindowAndPolicy) {
  auto config = tolva::generated_context();
  ASSERT_TRUE(config.ok()) << config.message();
  EXPECT_EQ(config->identity.product_name, "Tolva Helper");
  EXPECT_EQ(config->identity.version_text, "2.0.0");
  EXPECT_EQ(config->identity.version.major, 2u);
  EXPECT_EQ(config->identity.identifier, "com.brenmark.tolva-helper");
  EXPECT_EQ(config->identity.package_name, "helper");
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& window = config->windows[0];
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Tolva Helper");
  EXPECT_EQ(std::make_pair(window.width, window.height), std::make_pair(1024, 768));
  EXPECT_EQ(std::make_pair(window.min_width, window.min_height), std::make_pair(820, 400));
  EXPECT_TRUE(window.center && window.visible && window.focus && window.resizable);
  EXPECT_EQ(config->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(config->deep_link_schemes, std::vector<std::string>{"tolvahelper"});
  ASSERT_EQ(config->updater.endpoints.size(), 1u);
  EXPECT_TRUE(config->updater.endpoints[0].starts_with("https://"));
  // Only the update-test build trusts an authority of its own.
  EXPECT_TRUE(config->updater.tls_ca_file.empty());
  EXPECT_EQ(config->icon.rgba.size(), 4096u);
}

TEST(BuiltInConfig, UpdaterKeyIsAMinisignPublicKeyFile) {
  auto config = tolva::generated_context();
  ASSERT_TRUE(config.ok());
  const std::string& key = config->updater.pubkey;
  EXPECT_EQ(key.size(), 152u);
  auto file = base64_decode(key);
  std::string text(file.begin(), file.end());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("untrusted comment: minisign public key ([0-9A-F]{16})\n([A-Za-z0-9+/=]{56})\n")))
      << text;
  auto raw = base64_decode(m[2].str());
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
  // The comment's key id is the little-endian id bytes written as hex, most significant first.
  char id[17];
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", raw[2 + 7 - i]);
  EXPECT_EQ(m[1].str(), std::string(id));
}

TEST(BuiltInConfig, TwoStartsShareTheIsolationSchemeButNotTheKey) {
  auto first = tolva::generated_context();
  auto second = tolva::generated_context();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(
      std::regex_match(first->isolation.scheme,
                       std::regex("isolation-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                  "[0-9a-f]{12}")))
      << first->isolation.scheme;
  EXPECT_EQ(first->isolation.scheme, second->isolation.scheme);
  EXPECT_NE(first->isolation.key, second->isolation.key);
}

TEST(BuiltInConfig, MainAssetsHoldTheInterfaceAndItsScriptHash) {
  const shell::AssetTable& table = tolva::main_assets();
  std::vector<std::string> keys;
  for (const auto& entry : table.entries) keys.emplace_back(entry.key);
  // The page, one script and one stylesheet: icons travel inside the script as SVG paths.
  ASSERT_EQ(keys.size(), 3u);
  int scripts = 0, styles = 0;
  for (const auto& key : keys) {
    scripts += std::regex_match(key, std::regex("/assets/index-[\\w-]+\\.js"));
    styles += std::regex_match(key, std::regex("/assets/index-[\\w-]+\\.css"));
  }
  EXPECT_EQ(std::make_pair(scripts, styles), std::make_pair(1, 1));
  EXPECT_NE(table.find("/index.html"), nullptr);
  ASSERT_EQ(table.global_script_hashes.size(), 1u);
  EXPECT_TRUE(std::regex_match(std::string(table.global_script_hashes[0]),
                               std::regex("'sha256-[A-Za-z0-9+/]{43}='")));
  ASSERT_EQ(table.pages.size(), 1u);
  EXPECT_EQ(table.pages[0].page, "/index.html");
  EXPECT_TRUE(table.pages[0].script_hashes.empty() && table.pages[0].style_hashes.empty());
}

TEST(SemanticVersion, ParsesAndOrders) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"2.0.0", true},    {"2.0.0-beta.1", true}, {"1.2.3+build.5", true}, {"2.0", false},
               {"02.0.0", false},  {"2.0.0-", false},      {"v2.0.0", false},       {"", false},
               {"2.0.0-01", false}};
  for (const auto& c : cases) EXPECT_EQ(shell::parse_semver(c.text).ok(), c.valid) << c.text;
  auto v = [](const char* t) { return shell::parse_semver(t).value(); };
  EXPECT_LT(shell::compare_semver(v("2.0.0-beta.2"), v("2.0.0-beta.11")), 0);
  EXPECT_LT(shell::compare_semver(v("2.0.0-rc.1"), v("2.0.0")), 0);
  EXPECT_GT(shell::compare_semver(v("2.0.10"), v("2.0.9")), 0);
  EXPECT_EQ(shell::compare_semver(v("2.0.0+a"), v("2.0.0+b")), 0);
}

}  // namespace
