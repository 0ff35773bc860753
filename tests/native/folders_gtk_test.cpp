// The standard folders from the XDG user dirs, through GLib as the program reads them: a
// Documents folder that would grant the whole home folder is never taken.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/gtk/folders.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

// GLib reads HOME and XDG_CONFIG_HOME once per process, so every case shares one home; each
// writes its own user-dirs.dirs, which the folders' resolution reads anew.
class FoldersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new testing::TempDir();
    fs::create_directories(home() / "Papers");
    fs::create_directories(config());
    fs::create_directory_symlink(home(), home() / "home-link");
    fs::create_directory_symlink(home() / "Papers", home() / "papers-link");
    ::setenv("HOME", home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  }
  static void TearDownTestSuite() { delete root_; }

  static fs::path home() { return root_->path() / "home"; }
  static fs::path config() { return root_->path() / "config"; }

  static void configure_documents(const std::string& value) {
    std::ofstream(config() / "user-dirs.dirs", std::ios::trunc)
        << "XDG_DOCUMENTS_DIR=\"" << value << "\"\n";
  }

  static inline testing::TempDir* root_ = nullptr;
};

TEST_F(FoldersTest, ADocumentsFolderThatIsTheHomeFolderOrHoldsItIsReplacedByTheFallback) {
  struct Case {
    std::string configured;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"$HOME/Papers", home() / "Papers"},
      {"$HOME/papers-link", home() / "papers-link"},  // links resolve below home
      {"$HOME", home() / "Documents"},
      {"$HOME/.", home() / "Documents"},
      {"$HOME/Papers/..", home() / "Documents"},
      {"$HOME/home-link", home() / "Documents"},
      {root_->path().string(), home() / "Documents"},  // above home
      {"/", home() / "Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    configure_documents(c.configured);
    auto folders = gtk::resolve_standard_folders("com.brenmark.tolva-helper");
    ASSERT_TRUE(folders.ok()) << folders.message();
    EXPECT_EQ(folders->home, home());
    EXPECT_EQ(folders->documents, c.expected);
  }
}

TEST_F(FoldersTest, AFallbackThatLeadsAboveHomeIsRefused) {
  configure_documents("$HOME");
  fs::create_directory_symlink("/", home() / "Documents");
  auto folders = gtk::resolve_standard_folders("com.brenmark.tolva-helper");
  fs::remove(home() / "Documents");
  ASSERT_FALSE(folders.ok());
  EXPECT_EQ(folders.message(),
            "failed to resolve the Documents folder: " + (home() / "Documents").string() +
                " is the home folder or holds it");
}

}  // namespace
}  // namespace shell
