// The isolation page as the program packs it: the hook is written once, in /index.js, and the page
// loads that file rather than a copy of its own.
#include <gtest/gtest.h>

#include <string>

#include "lib/embedded.hpp"
#include "shell/assets.hpp"

namespace {

std::string served_text(const std::string& path) {
  shell::ServeOptions options;
  options.random64 = [] { return std::uint64_t{42}; };
  auto served = shell::serve_asset(tolva::isolation_assets(), path, options);
  if (!served) {
    ADD_FAILURE() << path << ": " << served.message();
    return {};
  }
  return std::string(served->bytes.begin(), served->bytes.end());
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(IsolationPage, TheHookIsDefinedOnceInItsOwnFileWhichThePageLoads) {
  const std::string page = served_text("/index.html");
  const std::string hook = served_text("/index.js");
  const std::string definition = "window.__SHELL_ISOLATION_HOOK__ =";
  EXPECT_EQ(count_of(hook, definition), 1u) << hook;
  EXPECT_EQ(count_of(page, definition), 0u) << "the page holds a copy of the hook";
  EXPECT_EQ(count_of(page, "<script src=\"/index.js\"></script>"), 1u) << page;
}

}  // namespace
