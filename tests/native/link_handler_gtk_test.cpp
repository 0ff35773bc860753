// The desktop's link handler through GIO as `gio open` uses it: the written entry launches the
// program with the link whatever its path holds, an identical entry is left alone, a moved
// program's entry is rewritten, and an install prefix's own entry is the one registered.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/gtk/glib_ptr.hpp"
#include "platform/gtk/link_handler.hpp"
#include "shell/link_handler.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using gtk::LinkHandlerEntry;

// Stand-ins for icon files: the entry's icon is whichever is the largest, byte for byte.
constexpr std::array<std::uint8_t, 4> kPngSmall = {0x89, 'P', 'N', 'G'};
// Six bytes against four, so this array is the largest and the one the entry's icon must hold.
constexpr std::array<std::uint8_t, 6> kPngLarge = {0x89, 'P', 'N', 'G', 'x', 'l'};

// A file that does not exist yet reads as an empty string, so line_count reports 0 while a launch
// is still pending.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// perms::none leaves the mode the file was created with.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::none) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  if (perms != fs::perms::none) fs::permissions(path, perms);
}

// The recorder writes exactly two lines, so a count of 2 means it has finished writing.
std::size_t line_count(const fs::path& path) {
  const std::string text = read_file(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The inode changes when a file is replaced and the modification time changes when it is rewritten
// in place. Equal stamps therefore mean the file was left alone.
struct FileStamp {
  ino_t inode = 0;
  timespec modified{};
  bool operator==(const FileStamp& other) const {
    return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// A failed stat is reported, and the zeroed stamp it leaves will then fail any comparison with a
// real one.
FileStamp stamp_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return {info.st_ino, info.st_mtim};
}

// Polls every 20 ms and gives up after 10 seconds.
template <class Probe>
bool wait_for(Probe probe) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!probe()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// FALSE asks for a default without requiring URI support. An empty string means no default is set,
// which is what the failure cases expect.
std::string default_id_for(const std::string& type) {
  auto info = gtk::adopt(g_app_info_get_default_for_type(type.c_str(), FALSE));
  const char* id = info ? g_app_info_get_id(info.get()) : nullptr;
  return id ? id : "";
}

// GIO learns of a new entry from its folder monitor, a moment after the file is written.
bool becomes_default(const std::string& scheme, const std::string& desktop_id) {
  return wait_for([&] { return default_id_for("x-scheme-handler/" + scheme) == desktop_id; });
}

// GLib reads the XDG folders once per process, so all cases share one data and one configuration
// folder; each case uses schemes and entry names of its own.
class LinkHandlerTest : public ::testing::Test {
 protected:
  // root_ lives on the heap as a static so that it outlives every case in the suite. The variables
  // must be set before the first GIO call reads them. XDG_CURRENT_DESKTOP is removed so that no
  // desktop-specific mimeapps list takes part.
  static void SetUpTestSuite() {
    root_ = new testing::TempDir();
    fs::create_directories(system_data());
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_->path() / "config").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", system_data().c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_->path() / "system-config").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  static void TearDownTestSuite() { delete root_; }

  // data() and the config folder are the user's XDG folders; system_data() stands in for the
  // system data folder.
  static fs::path data() { return root_->path() / "data"; }
  static fs::path system_data() { return root_->path() / "system-data"; }
  static fs::path applications() { return data() / "applications"; }
  // GIO records user defaults in this file, which the registration writes to.
  static fs::path mimeapps() { return root_->path() / "config" / "mimeapps.list"; }
  static fs::path root() { return root_->path(); }

  // A stand-in program at `folder` that writes its own path and its first argument to `record`.
  static fs::path recorder(const fs::path& folder, const fs::path& record) {
    // In the script, $0 is the path it was started by and $1 the link. Each run overwrites the
    // record with `>`.
    const fs::path program = folder / "record-args";
    write_file(program,
               "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$1\" > '" + record.string() + "'\n",
               fs::perms::owner_all);
    return program;
  }

  static LinkHandlerEntry entry_for(const std::string& scheme, const fs::path& executable) {
    // The desktop file is named after the scheme and uses the icon name "link-test".
    return LinkHandlerEntry{scheme + ".desktop", "Link Test", "link-test", {scheme}, executable};
  }

  static inline testing::TempDir* root_ = nullptr;
};

TEST_F(LinkHandlerTest, OpeningALinkStartsTheProgramWithItWhateverItsPathHolds) {
  // Each folder holds characters that the desktop entry Exec rules or a shell treat specially, or
  // non-ASCII text.
  const std::vector<std::string> folders = {
      "plain",        "with space",           "double\"quote",  "single'quote",    "dollar$HOME",
      "back\\slash",  "equals=comma,",        "tick`id`",       "semi;colon&amp",  "~tilde",
      "hash#(paren)", "\xc3\xbcml\xc3\xa4ut", "star*question?", "less<more>|pipe",
  };
  // The link holds an escaped colon, ampersands, pluses and equals signs, all of which must reach
  // the program unchanged.
  const std::string link = "edit?host=127.0.0.1%3A8080&id=5&address=1+High+St";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    // A fresh scheme per folder keeps the defaults from earlier iterations out of the way.
    const std::string scheme = "quoting" + std::to_string(i);
    const fs::path record = root() / ("args-" + std::to_string(i));
    const fs::path program = recorder(root() / "programs" / std::to_string(i) / folders[i], record);
    auto registered = gtk::register_link_handler_entry(entry_for(scheme, program), applications());
    ASSERT_TRUE(registered) << registered.message();
    // GIO only sees the entry after its folder monitor notices it, hence the wait.
    ASSERT_TRUE(becomes_default(scheme, scheme + ".desktop"));

    const std::string uri = scheme + "://" + link;
    gtk::GErrorSlot error;
    // Launching by URI makes GIO parse the Exec line the same way `gio open` does.
    ASSERT_TRUE(g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
        << error.message();
    ASSERT_TRUE(wait_for([&] { return line_count(record) == 2; }));
    // The program must see its own path and the URI verbatim, as $0 and $1.
    EXPECT_EQ(read_file(record), program.string() + "\n" + uri + "\n");
  }
}

TEST_F(LinkHandlerTest, WritesAHiddenApplicationEntryForEachScheme) {
  const fs::path program = recorder(root() / "entry", root() / "entry-args");
  LinkHandlerEntry entry = entry_for("entry-a", program);
  // Both schemes end up in a single entry's MimeType list, and the entry becomes the default for
  // each.
  entry.schemes.push_back("entry-b");
  ASSERT_TRUE(gtk::register_link_handler_entry(entry, applications()));
  EXPECT_EQ(read_file(applications() / "entry-a.desktop"),
            "[Desktop Entry]\nType=Application\nName=Link Test\nIcon=link-test\nExec=" +
                program.string() +
                " %u\nMimeType=x-scheme-handler/entry-a;x-scheme-handler/entry-b;\n"
                "NoDisplay=true\nTerminal=false\n");
  // Masking with perms::all compares only the permission bits, which must be read-write for the
  // owner and read-only for group and others.
  EXPECT_EQ(fs::status(applications() / "entry-a.desktop").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  EXPECT_TRUE(becomes_default("entry-a", "entry-a.desktop"));
  EXPECT_TRUE(becomes_default("entry-b", "entry-a.desktop"));
}

TEST_F(LinkHandlerTest, QuotesTheExecArgumentByTheDesktopEntryRules) {
  struct Case {
    std::string path;
    std::string exec;
  };
  // Plain paths stay unquoted and a space needs double quotes. Inside quotes, a backslash, dollar,
  // double quote or backtick gets a backslash, and the string-value escape then doubles every
  // backslash. A percent becomes %%, and UTF-8 text stays as it is.
  const std::vector<Case> cases = {
      {"/opt/tolva/bin/tolva-helper", "/opt/tolva/bin/tolva-helper"},
      {"/opt/my apps/helper", "\"/opt/my apps/helper\""},
      {"/opt/a\\b", "\"/opt/a\\\\\\\\b\""},  // four backslashes: quoting, then the value's escape
      {"/opt/$x/\"y\"/`z`", "\"/opt/\\\\$x/\\\\\"y\\\\\"/\\\\`z\\\\`\""},
      {"/opt/100%/helper", "/opt/100%%/helper"},
      {"/opt/\xc3\xbc/helper", "/opt/\xc3\xbc/helper"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto exec = gtk::exec_argument(c.path);
    ASSERT_TRUE(exec) << exec.message();
    EXPECT_EQ(*exec, c.exec);
  }
  // A line feed, a tab or invalid UTF-8 cannot be written at all, and the message names the path.
  for (const std::string bad : {"/opt/new\nline", "/opt/tab\there", "/opt/\xff\xfe"}) {
    auto exec = gtk::exec_argument(bad);
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.message(), "the path " + bad + " cannot be written in a desktop entry");
  }
}

TEST_F(LinkHandlerTest, LeavesAnEntryThatIsAlreadyTheDefaultUntouched) {
  const fs::path program = recorder(root() / "again", root() / "again-args");
  ASSERT_TRUE(gtk::register_link_handler_entry(entry_for("again", program), applications()));
  ASSERT_TRUE(becomes_default("again", "again.desktop"));
  const FileStamp entry = stamp_of(applications() / "again.desktop");
  const FileStamp list = stamp_of(mimeapps());
  // The pause ensures a rewrite would show a different modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  ASSERT_TRUE(gtk::register_link_handler_entry(entry_for("again", program), applications()));
  EXPECT_EQ(stamp_of(applications() / "again.desktop"), entry);
  // Registering again must leave both the entry and the defaults list untouched.
  EXPECT_EQ(stamp_of(mimeapps()), list);
}

TEST_F(LinkHandlerTest, RewritesTheEntryOfAMovedProgramAndTakesOverFromAnotherHandler) {
  const fs::path record = root() / "moved-args";
  const fs::path before = recorder(root() / "moved" / "before", record);
  const fs::path after = recorder(root() / "moved" / "after", record);
  const fs::path other = applications() / "other-moved.desktop";
  // This second handler for the same scheme is made the default through GIO itself, so the
  // registration has to take over from it.
  write_file(other,
             "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\n"
             "MimeType=x-scheme-handler/moved;\n");
  auto other_info = gtk::adopt(g_desktop_app_info_new_from_filename(other.c_str()));
  ASSERT_TRUE(other_info);
  ASSERT_TRUE(g_app_info_set_as_default_for_type(G_APP_INFO(other_info.get()),
                                                 "x-scheme-handler/moved", nullptr));
  ASSERT_TRUE(becomes_default("moved", "other-moved.desktop"));
  ASSERT_TRUE(gtk::register_link_handler_entry(entry_for("moved", before), applications()));
  ASSERT_TRUE(becomes_default("moved", "moved.desktop"));

  // The program moved, so the same entry must be rewritten with the new path, which the launch
  // below then runs.
  ASSERT_TRUE(gtk::register_link_handler_entry(entry_for("moved", after), applications()));
  gtk::GErrorSlot error;
  ASSERT_TRUE(g_app_info_launch_default_for_uri("moved://x", nullptr, error.out()))
      << error.message();
  ASSERT_TRUE(wait_for([&] { return line_count(record) == 2; }));
  EXPECT_EQ(read_file(record), after.string() + "\nmoved://x\n");
}

TEST_F(LinkHandlerTest, RegistersTheEntryOfTheInstallPrefixItRunsFrom) {
  const fs::path prefix = root() / "prefix";
  const fs::path program = recorder(prefix / "bin", root() / "prefix-args");
  // The prefix's own entry differs from the one entry_for would produce, in its name, its
  // --from-prefix option and its line order.
  const std::string installed =
      "[Desktop Entry]\nType=Application\nName=Installed\nExec=" + program.string() +
      " --from-prefix %u\nMimeType=x-scheme-handler/installed;\nIcon=installed\n";
  write_file(prefix / "share" / "applications" / "installed.desktop", installed);

  ASSERT_TRUE(gtk::register_link_handler_entry(entry_for("installed", program), applications()));
  // The program runs from the prefix's bin folder, so the prefix's share/applications entry is
  // copied byte for byte instead of a new one being written.
  EXPECT_EQ(read_file(applications() / "installed.desktop"), installed);
  EXPECT_TRUE(becomes_default("installed", "installed.desktop"));
}

// What a dock reads of an entry: the icon's file (an icon named by path), and the window class.
struct EntryLook {
  std::string icon_file;
  std::string wm_class;
};

// icon_file is filled only when the icon is named by a file path; an icon given by theme name
// leaves it empty. A missing StartupWMClass gives an empty wm_class.
EntryLook look_of(const fs::path& entry) {
  auto info = gtk::adopt(g_desktop_app_info_new_from_filename(entry.c_str()));
  EXPECT_TRUE(info) << entry;
  if (!info) return {};
  EntryLook look;
  GIcon* icon = g_app_info_get_icon(G_APP_INFO(info.get()));
  if (icon && G_IS_FILE_ICON(icon)) {
    gtk::GCharPtr file(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
    look.icon_file = gtk::text_of(file);
  }
  const char* wm_class = g_desktop_app_info_get_startup_wm_class(info.get());
  look.wm_class = wm_class ? wm_class : "";
  return look;
}

TEST_F(LinkHandlerTest, TheProgramsEntryNamesItsLargestIconByPathAndItsWindowClass) {
  const std::string large(reinterpret_cast<const char*>(kPngLarge.data()), kPngLarge.size());
  Config config;
  config.identity.identifier = "com.example.entry-look";
  config.identity.product_name = "Entry Look";
  config.deep_link_schemes = {"entry-look"};
  // The 256-pixel icon holds the larger bytes, so it is the one written, although it is listed
  // second.
  config.icon_set = {{32, kPngSmall}, {256, kPngLarge}, {128, kPngSmall}};
  ASSERT_TRUE(register_link_handler(config));

  const fs::path entry = applications() / "com.example.entry-look.desktop";
  // The icon goes to a folder named by the identifier under the user data folder, and both the
  // entry and the icon file are named by the identifier.
  const fs::path icon = data() / "com.example.entry-look" / "com.example.entry-look.png";
  const EntryLook look = look_of(entry);
  EXPECT_EQ(look.icon_file, icon.string());
  EXPECT_EQ(read_file(icon), large);
  EXPECT_EQ(look.wm_class, "com.example.entry-look");
  EXPECT_TRUE(becomes_default("entry-look", "com.example.entry-look.desktop"));

  // Another start finds both files as it would write them and leaves them be.
  const FileStamp entry_stamp = stamp_of(entry);
  const FileStamp icon_stamp = stamp_of(icon);
  ASSERT_TRUE(register_link_handler(config));
  EXPECT_EQ(stamp_of(entry), entry_stamp);
  EXPECT_EQ(stamp_of(icon), icon_stamp);
}

// The install script's entry, as the desktop reads it from the prefix: its icon is found although
// the prefix's icon folders are none that a desktop searches.
TEST_F(LinkHandlerTest, TheInstalledEntryNamesAnIconThatExistsAndItsWindowClass) {
  // The prefix path holds a space, so the script's quoting is tested as well.
  const fs::path prefix = root() / "opt prefix" / "tolva-helper";
  const fs::path program = recorder(root() / "to-install", root() / "to-install-args");
  // The script takes the prefix and the program to install, each passed single-quoted.
  const std::string command = "'" +
                              (fs::path(TOLVA_SOURCE_DIR) / "scripts" / "install-layout").string() +
                              "' '" + prefix.string() + "' '" + program.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string identifier = "com.brenmark.tolva-helper";
  const EntryLook look = look_of(prefix / "share" / "applications" / (identifier + ".desktop"));
  // The icon must lie in a hicolor 256x256 folder of the prefix and be the 128x128@2x source icon.
  EXPECT_EQ(look.icon_file,
            (prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / (identifier + ".png"))
                .string());
  EXPECT_EQ(read_file(look.icon_file),
            read_file(fs::path(TOLVA_SOURCE_DIR) / "icons" / "128x128@2x.png"));
  EXPECT_EQ(look.wm_class, identifier);
}

TEST_F(LinkHandlerTest, RefusesAProgramPathThatGioCannotLaunch) {
  // The folder name puts a "%u" into the program's path.
  const fs::path program = recorder(root() / "percent" / "100%u", root() / "percent-args");
  auto status = gtk::register_link_handler_entry(entry_for("percent", program), applications());
  ASSERT_FALSE(status);
  // Registration refuses the path, writes no entry and leaves no default for the scheme.
  EXPECT_EQ(status.message(), "the path " + program.string() +
                                  " holds a \"%\", which the desktop cannot start a program from");
  EXPECT_FALSE(fs::exists(applications() / "percent.desktop"));
  EXPECT_EQ(default_id_for("x-scheme-handler/percent"), "");
}

TEST_F(LinkHandlerTest, AnEntryThatCannotBeWrittenIsAnErrorAndMakesNothingTheDefault) {
  const fs::path program = recorder(root() / "blocked", root() / "blocked-args");
  // A plain file stands where the applications folder's parent should be, so creating the folder
  // fails.
  write_file(root() / "not-a-folder", "x");
  auto status = gtk::register_link_handler_entry(entry_for("blocked", program),
                                                 root() / "not-a-folder" / "applications");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.message(),
            "failed to create " + (root() / "not-a-folder" / "applications").string());
  // The failure must leave no default behind for the scheme.
  EXPECT_EQ(default_id_for("x-scheme-handler/blocked"), "");
}

}  // namespace
}  // namespace shell
