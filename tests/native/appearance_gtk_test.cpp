// The colour scheme of the program's dialogs, as GTK holds it: the interface's light or dark
// choice, and the desktop's own scheme again once the interface follows the system.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

#include "platform/gtk/gtk_backend.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// The desktop of this process prefers dark: its GTK settings file says so, read once at start.
class AppearanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testing::TempDir();
    fs::create_directories(root_->path() / "gtk-3.0");
    std::ofstream(root_->path() / "gtk-3.0" / "settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=true\n";
    ::setenv("XDG_CONFIG_HOME", root_->path().c_str(), 1);
    ::unsetenv("GTK_THEME");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }
  static void TearDownTestSuite() { delete root_; }

  static inline testing::TempDir* root_ = nullptr;
};

TEST_F(AppearanceTest, DialogsTakeTheChosenSchemeAndTheDesktopsOneWithout) {
  ASSERT_TRUE(prefers_dark()) << "the desktop's settings were not read";
  gtk::GtkBackend backend;
  const std::vector<std::pair<std::optional<Theme>, bool>> steps = {
      {Theme::Light, false}, {std::nullopt, true},  {Theme::Dark, true},
      {Theme::Light, false}, {Theme::Light, false}, {std::nullopt, true},
  };
  for (const auto& [theme, dark] : steps) {
    ASSERT_TRUE(backend.set_theme(theme));
    EXPECT_EQ(prefers_dark(), dark)
        << (theme ? (*theme == Theme::Dark ? "dark" : "light") : "none");
  }
}

}  // namespace
}  // namespace shell
