// The window keeps the program's own pages: navigations elsewhere, a look-alike of the isolation
// frame's scheme included, are ignored.
#include <gtest/gtest.h>

#include "support/live_shell.hpp"

namespace {

using shell::Json;

class NavigationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = shell::testing::LiveShell::start(shell::Builder{}, [](shell::Config&) {});
    ASSERT_TRUE(started.ok()) << started.message();
    live = std::move(started).value().release();
  }
  void SetUp() override { ASSERT_NE(live, nullptr); }

  static shell::testing::LiveShell* live;
};

shell::testing::LiveShell* NavigationTest::live = nullptr;

TEST_F(NavigationTest, PagesOutsideTheProgramsOriginsDoNotLoad) {
  const std::string isolation_scheme = live->shell().config().isolation.scheme;
  for (const std::string& target :
       {std::string("isolation-00000000-0000-0000-0000-000000000000://localhost/"),
        isolation_scheme + "x://localhost/", std::string("app://localhost.example/"),
        std::string("https://example.org/")}) {
    ASSERT_TRUE(live->mark_page().ok());
    auto before = live->eval("return location.href;");
    ASSERT_TRUE(before.ok()) << before.message();
    ASSERT_TRUE(live->eval("location.href = " + Json(target).dump() + "; return true;").ok());
    live->spin(std::chrono::milliseconds(500));
    auto after = live->eval("return [location.href, !!window.__shellTestEarlierPage];",
                            std::chrono::seconds(5));
    ASSERT_TRUE(after.ok()) << target << ": " << after.message();
    EXPECT_EQ(Json::parse(*after), Json::array({Json::parse(*before), true})) << target;
  }
}

TEST_F(NavigationTest, TheProgramsOwnPagesStillLoad) {
  ASSERT_TRUE(live->mark_page().ok());
  ASSERT_TRUE(live->eval("location.href = 'app://localhost/settings'; return true;").ok());
  ASSERT_TRUE(live->wait_for_new_page().ok());
  auto where = live->eval("return location.href;");
  ASSERT_TRUE(where.ok());
  EXPECT_EQ(*where, "\"app://localhost/settings\"");
}

}  // namespace
