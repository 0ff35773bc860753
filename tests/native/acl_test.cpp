// The permission table as the program ships it, and the matcher that enforces it, against real
// folders (symbolic links included) in a temporary tree.
#include "shell/acl.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/acl/permission_set_json.hpp"
#include "support/shipped_permissions.hpp"

namespace {

namespace fs = std::filesystem;
using shell::acl::Acl;
using shell::acl::CallScope;
using shell::acl::FolderVariables;
using shell::acl::Grant;
using shell::acl::PermissionTable;
using shell::acl::ScopeEntry;
using shell::acl::ScopeKind;
using shell::acl::ScopeLists;

// The permission files and README are read from the source tree named by TOLVA_SOURCE_DIR, fixed
// at build time.
const fs::path kPermissionsDir = fs::path(TOLVA_SOURCE_DIR) / "permissions";

// Lists each grant's scope id in grant order, using "none" for an unscoped grant. For example,
// grants with scope 4 and then none give "4, none", the format the README's second column is
// compared against.
std::string scopes_column(const std::vector<Grant>& grants) {
  std::string out;
  for (const Grant& grant : grants) {
    if (!out.empty()) out += ", ";
    out += grant.scope ? std::to_string(*grant.scope) : "none";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The shipped table

TEST(PermissionTableTest, HasTheGrantedOperationsAndNothingElse) {
  // Every grant must name only the window "main", no webviews, and be local-only.
  const PermissionTable table = shell::testing::shipped_permission_table();
  std::size_t grants = 0;
  for (const auto& [key, list] : table.operations) {
    grants += list.size();
    for (const Grant& grant : list) {
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_TRUE(grant.local_only) << key;
    }
  }
  // 150 grants over 147 keys leave three extra grants. These match the three two-grant keys
  // checked in GrantsCarryTheirScopes, so every other key has exactly one grant.
  EXPECT_EQ(table.operations.size(), 147u);
  EXPECT_EQ(grants, 150u);

  // Keys the shipped table must not contain; granting any of them in a permission file fails this
  // test.
  for (const char* refused : {"window:hide",
                              "window:close",
                              "window:minimize",
                              "window:maximize",
                              "window:set-position",
                              "window:set-size",
                              "window:set-title",
                              "fs:copy-file",
                              "fs:rename",
                              "fs:truncate",
                              "fs:create",
                              "fs:read-text-file",
                              "fs:read-text-file-lines",
                              "fs:read",
                              "fs:seek",
                              "fs:ftruncate",
                              "fs:unwatch",
                              "vault:remove-secret",
                              "vault:remove-store-record",
                              "vault:destroy",
                              "dialog:ask",
                              "dialog:confirm",
                              "deep-link:is-registered",
                              "deep-link:unregister"}) {
    EXPECT_FALSE(table.operations.contains(refused)) << refused;
  }
}

TEST(PermissionTableTest, GrantsCarryTheirScopes) {
  const PermissionTable table = shell::testing::shipped_permission_table();
  // Columns are compared in grant order. For example, "none, 9" for opener:reveal-item means the
  // unscoped grant comes first.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"fs:mkdir", "1"},
      {"fs:open", "2"},
      {"fs:write", "2"},
      {"fs:write-file", "2"},
      {"fs:read-file", "3"},
      {"fs:read-dir", "4, none"},
      {"fs:remove", "5"},
      {"fs:exists", "6, none"},
      {"fs:watch", "7"},
      {"fs:stat", "none"},
      {"opener:open-path", "8"},
      {"opener:open-url", "none"},
      {"opener:reveal-item", "none, 9"},
      {"http:fetch", "10"},
      {"http:fetch-send", "11"},
      {"http:fetch-read-body", "12"},
      {"http:fetch-cancel", "13"},
      {"http:fetch-cancel-body", "14"},
      {"store:set", "none"},
      {"window:show", "none"}};
  for (const auto& [key, scopes] : expected) {
    ASSERT_TRUE(table.operations.contains(key)) << key;
    EXPECT_EQ(scopes_column(table.operations.at(key)), scopes) << key;
  }
  // No command scope may have deny entries. The only global scopes are those named "fs" and
  // "opener".
  for (const auto& [id, lists] : table.command_scopes) EXPECT_TRUE(lists.deny.empty()) << id;
  EXPECT_EQ(std::set<std::string>({"fs", "opener"}), [&] {
    std::set<std::string> names;
    for (const auto& [name, lists] : table.global_scopes) names.insert(name);
    return names;
  }());
}

// The README is what facility authors work from: its key table must be the shipped one.
TEST(PermissionTableTest, ReadmeListsEveryKeyWithItsScopes) {
  const PermissionTable table = shell::testing::shipped_permission_table();
  std::ifstream readme(kPermissionsDir / "README.md");
  ASSERT_TRUE(readme);
  // Captures the backquoted facility:operation key and the second cell without its padding. For
  // example, "| `fs:read-dir` | 4, none |" yields "fs:read-dir" and "4, none". Rows without that
  // shape are skipped.
  const std::regex row(R"(^\| `([a-z-]+:[a-z0-9-]+)` \| ([^|]+?) \|)");
  std::map<std::string, std::string> listed;
  for (std::string line; std::getline(readme, line);) {
    std::smatch match;
    if (std::regex_search(line, match, row)) {
      // emplace keeps the first entry for a key, and the failed insert reports the key as listed
      // twice.
      EXPECT_TRUE(listed.emplace(match[1], match[2]).second) << "listed twice: " << match[1];
    }
  }
  std::map<std::string, std::string> shipped;
  for (const auto& [key, grants] : table.operations) shipped[key] = scopes_column(grants);
  // Comparing whole maps catches keys missing on either side as well as differing scope columns.
  EXPECT_EQ(listed, shipped);
}

TEST(PermissionFilesTest, RefuseMistakesThatWouldChangeTheTable) {
  struct Case {
    const char* what;
    const char* document;
    const char* fault;
  };
  // Each malformed document must be refused. The message must start with the file name passed to
  // merge_permission_document and contain the fault text.
  const std::vector<Case> cases = {
      {"unknown facility", R"({"grants":[{"operations":["disk:mkdir"],"windows":["main"]}]})",
       "malformed operation key"},
      {"key not kebab-case", R"({"grants":[{"operations":["fs:readFile"],"windows":["main"]}]})",
       "malformed operation key"},
      {"typo in a member", R"({"grants":[{"operation":["fs:mkdir"],"windows":["main"]}]})",
       "unknown member"},
      {"no window", R"({"grants":[{"operations":["fs:mkdir"],"windows":[]}]})", "names no window"},
      {"same grant twice",
       R"({"grants":[{"operations":["fs:mkdir","fs:mkdir"],"windows":["main"]}]})",
       "duplicate grant"},
      {"unknown variable", R"({"command_scopes":{"1":{"allow":[{"path":"$DOCUMENTS/**"}]}}})",
       "unknown folder variable"},
      {"relative pattern", R"({"command_scopes":{"1":{"allow":[{"path":"Documents/**"}]}}})",
       "absolute"},
      {"climbing pattern", R"({"command_scopes":{"1":{"allow":[{"path":"$DOCUMENT/../**"}]}}})",
       ". or .."},
      {"scope id zero", R"({"command_scopes":{"0":{"allow":[]}}})", "positive whole number"},
      {"bad URL pattern", R"json({"command_scopes":{"1":{"allow":[{"url":"https://(a|b)"}]}}})json",
       "unusable URL pattern"},
  };
  for (const Case& c : cases) {
    // A fresh table per case keeps each case's outcome independent of the others.
    PermissionTable table;
    const auto status = shell::acl::merge_permission_document(nlohmann::json::parse(c.document),
                                                              "case.json", table);
    ASSERT_FALSE(status.ok()) << c.what;
    EXPECT_THAT(status.message(), testing::StartsWith("case.json: ")) << c.what;
    EXPECT_THAT(status.message(), testing::HasSubstr(c.fault)) << c.what;
  }
}

// Both documents merge without error on their own; only check_permission_table, run over the
// finished table, catches the two faults. The first is a grant naming a scope that is never
// defined. The second is a defined scope that no grant uses.
TEST(PermissionFilesTest, RefuseDanglingAndUnusedScopes) {
  PermissionTable dangling;
  ASSERT_TRUE(shell::acl::merge_permission_document(
                  nlohmann::json::parse(
                      R"({"grants":[{"operations":["fs:mkdir"],"windows":["main"],"scope":3}]})"),
                  "a.json", dangling)
                  .ok());
  EXPECT_THAT(shell::acl::check_permission_table(dangling).message(),
              testing::HasSubstr("undefined scope 3"));

  PermissionTable unused;
  ASSERT_TRUE(
      shell::acl::merge_permission_document(
          nlohmann::json::parse(R"({"command_scopes":{"2":{"allow":[]}}})"), "b.json", unused)
          .ok());
  EXPECT_THAT(shell::acl::check_permission_table(unused).message(),
              testing::HasSubstr("scope 2 is unused"));
}

// ---------------------------------------------------------------------------------------------
// Authorising calls

class AuthorizeTest : public testing::Test {
 protected:
  // Built with no folder variables, so this fixture serves key-level checks and URL scopes, not
  // paths.
  Acl acl_{shell::testing::shipped_permission_table(), FolderVariables{}};
};

TEST_F(AuthorizeTest, GrantsOnlyTheMainWindowWithLocalContent) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  };
  // The window label must equal "main": "main-2" and "" are refused. Remote content is refused
  // even for granted keys. Unknown and empty keys are refused too.
  const std::vector<Case> cases = {
      {"window:show", "main", true, true},
      {"window:unminimize", "main", true, true},
      {"window:set-focus", "main", true, true},
      {"store:get", "main", true, true},
      {"window:hide", "main", true, false},
      {"window:close", "main", true, false},
      {"fs:rename", "main", true, false},
      {"window:show", "settings", true, false},
      {"window:show", "main-2", true, false},
      {"window:show", "", true, false},
      {"window:show", "main", false, false},
      {"store:get", "main", false, false},
      {"download_and_extract_zip", "main", true, false},
      {"", "main", true, false},
  };
  for (const Case& c : cases) {
    const auto result = acl_.authorize(c.key, c.window, c.local);
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " from " << c.window << " local " << c.local;
    if (!result.ok()) {
      // Every refusal carries the same message whatever its cause: wrong window, remote content or
      // ungranted key.
      EXPECT_EQ(result.message(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(AuthorizeLabelsTest, MatchesLabelGlobsAndRemoteGrants) {
  PermissionTable table;
  // Grant fields in order are window globs, webview labels, local_only and scope. Here "pane-*"
  // matches labels by glob. The viewer grant has local_only false, so it also accepts remote
  // content.
  table.operations["event:emit"] = {Grant{{"pane-*"}, {}, true, std::nullopt}};
  table.operations["event:listen"] = {Grant{{}, {"viewer"}, false, std::nullopt}};
  const Acl acl(table, FolderVariables{});
  EXPECT_TRUE(acl.authorize("event:emit", "pane-2", true).ok());
  EXPECT_FALSE(acl.authorize("event:emit", "pane-2", false).ok());
  EXPECT_FALSE(acl.authorize("event:emit", "main", true).ok());
  EXPECT_TRUE(acl.authorize("event:listen", "viewer", false).ok());
  // The "viewer2" refusal shows that a label without a wildcard must match exactly.
  EXPECT_FALSE(acl.authorize("event:listen", "viewer2", true).ok());
}

// The moved-from Acl stays callable and refuses every key with the usual message.
TEST(AuthorizeLabelsTest, AMovedFromAclRefusesEverything) {
  Acl acl(shell::testing::shipped_permission_table(), FolderVariables{});
  Acl moved = std::move(acl);
  EXPECT_TRUE(moved.authorize("window:show", "main", true).ok());
  EXPECT_EQ(
      acl.authorize("window:show", "main", true).message(),  // NOLINT(bugprone-use-after-move)
      "Command window:show not allowed by ACL");
}

// ---------------------------------------------------------------------------------------------
// Paths under the shipped table, in a real folder tree

class TempTree : public testing::Test {
 protected:
  void SetUp() override {
    // The tree's name includes the process id and test name, so separate tests and runs use
    // separate trees. It is removed first to clear leftovers from an earlier run. Making it
    // canonical removes links in the temp path, so expected values compare equal to the resolved
    // paths check_fs_path returns.
    root_ =
        fs::temp_directory_path() / ("acl-test-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path make_dir(const fs::path& relative) const {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Creates the parent folders, writes one byte, and returns the absolute path under the test
  // root.
  fs::path make_file(const fs::path& relative) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "x";
    return root_ / relative;
  }

  fs::path root_;
};

class ShippedPathsTest : public TempTree {
 protected:
  void SetUp() override {
    TempTree::SetUp();
    const std::string id = "com.brenmark.tolva-helper";
    // All folder variables point into a fake home under the test root. $APPDATA and $APPLOCALDATA
    // name the same folder.
    folders_.folders = {
        {"$DOCUMENT", make_dir("home/Documents")},
        {"$APPCONFIG", make_dir("home/.config/" + id)},
        {"$APPDATA", make_dir("home/.local/share/" + id)},
        {"$APPLOCALDATA", make_dir("home/.local/share/" + id)},
        {"$APPCACHE", make_dir("home/.cache/" + id)},
        {"$APPLOG", make_dir("home/.local/state/" + id)},
    };
    make_dir("home/Desktop");
    // Both office lock-file forms (".~lock.…#" and "~$…") sit beside a working copy. Also created
    // are a file inside a dot folder, app log and settings files, and an etc/passwd outside
    // Documents.
    make_file("home/Documents/Tolva Helper/Editing/rec/.~lock.x.docx#");
    make_file("home/Documents/Tolva Helper/Editing/rec/~$x.docx");
    make_file("home/Documents/Tolva Helper/Editing/rec/x.docx");
    make_file("home/Documents/.hidden/file");
    make_file("home/.local/state/" + id + "/helper.log");
    make_file("home/.local/share/" + id + "/settings.json");
    make_file("etc/passwd");
    acl_ = std::make_unique<Acl>(shell::testing::shipped_permission_table(), folders_);
  }

  // "D", "LOG", "DATA" and "ROOT" at the start of `path` name the test's folders.
  std::string expand(const std::string& path) const {
    // "CONFIG" is expanded as well. A prefix counts only as the whole path or followed by "/", so
    // "DATA" is never read as "D" plus "ATA". Example: "D/x" becomes the Documents folder plus
    // "/x". Unprefixed paths such as "home/Documents/x.docx" stay relative.
    const std::vector<std::pair<std::string, fs::path>> prefixes = {
        {"D", folders_.folders.at("$DOCUMENT")},
        {"LOG", folders_.folders.at("$APPLOG")},
        {"DATA", folders_.folders.at("$APPDATA")},
        {"CONFIG", folders_.folders.at("$APPCONFIG")},
        {"ROOT", root_}};
    for (const auto& [name, folder] : prefixes) {
      if (path == name) return folder.string();
      if (path.starts_with(name + "/")) return folder.string() + path.substr(name.size());
    }
    return path;
  }

  // Authorises the key for window "main" with local content; a refused key returns that refusal
  // unchanged. Otherwise the expanded path is checked against the scope the grant returned.
  shell::Result<fs::path> check(const std::string& key, const std::string& path) const {
    const auto scope = acl_->authorize(key, "main", true);
    if (!scope) return scope.error();
    return shell::acl::check_fs_path(*scope, expand(path));
  }

  FolderVariables folders_;
  std::unique_ptr<Acl> acl_;
};

TEST_F(ShippedPathsTest, ScopesOfTheFileFacilityAndTheOpener) {
  struct Case {
    const char* key;
    const char* path;
    bool allowed;
  };
  const std::string editing = "D/Tolva Helper/Editing/rec/";
  // ".." is resolved before matching. "D/a/../../../etc/passwd" leaves Documents and is refused,
  // while a detour that comes back inside is allowed. "Documents-other" shows a folder variable
  // matches only at a component boundary.
  const std::vector<Case> cases = {
      // office lock files: ".~lock." only for testing and watching, "~$" like any file
      {"fs:exists", "D/Tolva Helper/Editing/rec/.~lock.x.docx#", true},
      {"fs:watch", "D/Tolva Helper/Editing/rec/.~lock.x.docx#", true},
      {"fs:read-file", "D/Tolva Helper/Editing/rec/.~lock.x.docx#", false},
      {"fs:remove", "D/Tolva Helper/Editing/rec/.~lock.x.docx#", false},
      {"fs:write-file", "D/Tolva Helper/Editing/rec/.~lock.x.docx#", false},
      {"fs:exists", "D/Tolva Helper/Editing/rec/~$x.docx", true},
      {"fs:read-file", "D/Tolva Helper/Editing/rec/~$x.docx", true},
      {"fs:remove", "D/Tolva Helper/Editing/rec/~$x.docx", true},
      {"fs:watch", "D/Tolva Helper/Editing/rec", true},
      // working copies
      {"fs:mkdir", "D/Tolva Helper/Editing/new", true},
      {"fs:write-file", "D/Tolva Helper/Editing/rec/new.docx", true},
      {"fs:open", "D/Tolva Helper/Editing/rec/x.docx", true},
      {"fs:read-dir", "D/Tolva Helper/Editing", true},
      {"fs:remove", "D/Tolva Helper/Editing/rec", true},
      {"fs:read-dir", "D/Tolva Helper/Editing/rec/", true},
      // Documents itself is not its own content
      {"fs:remove", "D", false},
      {"fs:remove", "D/", false},
      {"fs:read-dir", "D", false},
      // dot folders: the leaf may be tested, nothing inside it is reached
      {"fs:exists", "D/.hidden", true},
      {"fs:exists", "D/.hidden/file", false},
      {"fs:read-file", "D/.hidden/file", false},
      {"fs:watch", "D/.hidden/file", false},
      // outside Documents
      {"fs:mkdir", "ROOT/home/Desktop/x", false},
      {"fs:read-file", "ROOT/etc/passwd", false},
      {"fs:read-file", "D/a/../../../etc/passwd", false},
      {"fs:read-file", "D/Tolva Helper/../Tolva Helper/Editing/rec/x.docx", true},
      {"fs:read-file", "home/Documents/x.docx", false},
      {"fs:read-file", "", false},
      {"fs:read-file", "ROOT/home/Documents-other/x", false},
      // the application's folders themselves, through the global scope only
      {"fs:exists", "DATA", true},
      {"fs:stat", "LOG", true},
      {"fs:mkdir", "CONFIG", true},
      {"fs:exists", "DATA/settings.json", false},
      {"fs:stat", "D/Tolva Helper/Editing/rec/x.docx", false},
      {"fs:read-dir", "LOG", true},
      // opener: working copies and the log folder
      {"opener:open-path", "LOG", true},
      {"opener:open-path", "LOG/helper.log", true},
      {"opener:open-path", "DATA", false},
      {"opener:open-path", "CONFIG", false},
      {"opener:open-path", "D/Tolva Helper/Editing/rec/x.docx", true},
      {"opener:open-path", "ROOT/etc/passwd", false},
      {"opener:reveal-item", "D/Tolva Helper/Editing/rec/x.docx", true},
      {"opener:reveal-item", "LOG/helper.log", false},
  };
  for (const Case& c : cases) {
    const auto result = check(c.key, c.path);
    EXPECT_EQ(result.ok(), c.allowed) << c.key << " " << c.path;
    if (!result.ok()) {
      // The refusal names the expanded path as given, not a normalised one.
      EXPECT_EQ(result.message(), "forbidden path: " + expand(c.path));
    }
  }
}

TEST_F(ShippedPathsTest, AnsweredPathIsNormalised) {
  // ".", doubled slashes and "rec/../rec" collapse, so the answer is the plain absolute path
  // inside Documents.
  const auto result = check("fs:read-file", "D/Tolva Helper/./Editing//rec/../rec/x.docx");
  ASSERT_TRUE(result.ok()) << result.message();
  EXPECT_EQ(*result, folders_.folders.at("$DOCUMENT") / "Tolva Helper/Editing/rec/x.docx");
}

TEST_F(ShippedPathsTest, LinksAreJudgedByWhereTheyLead) {
  const fs::path documents = folders_.folders.at("$DOCUMENT");
  make_file("outside/secret.txt");
  // The links cover four cases: folder and file links leading outside, a dangling link whose
  // target would be created outside, and relative folder and file links that stay inside.
  fs::create_directory_symlink(root_ / "outside", documents / "out-link");
  fs::create_symlink(root_ / "outside/secret.txt", documents / "secret-link.txt");
  fs::create_symlink(root_ / "outside/new.txt", documents / "dangling.txt");
  fs::create_directory_symlink("Tolva Helper/Editing", documents / "in-link");
  fs::create_symlink("x.docx", documents / "Tolva Helper/Editing/rec/copy-link.docx");

  EXPECT_FALSE(check("fs:read-file", "D/out-link/secret.txt").ok());
  EXPECT_FALSE(check("fs:read-dir", "D/out-link").ok());
  EXPECT_FALSE(check("fs:mkdir", "D/out-link/new/deeper").ok());
  EXPECT_FALSE(check("fs:read-file", "D/secret-link.txt").ok());
  EXPECT_FALSE(check("fs:write-file", "D/dangling.txt").ok());  // would create outside
  EXPECT_FALSE(check("fs:remove", "D/secret-link.txt").ok());

  // A link that stays inside: the folders on the way are resolved, a final link is kept.
  const auto through = check("fs:read-file", "D/in-link/rec/x.docx");
  ASSERT_TRUE(through.ok()) << through.message();
  EXPECT_EQ(*through, documents / "Tolva Helper/Editing/rec/x.docx");
  // A final link is not followed. fs:remove is answered with the link's own path, not x.docx, so
  // removal acts on the link.
  const auto final_link = check("fs:remove", "D/Tolva Helper/Editing/rec/copy-link.docx");
  ASSERT_TRUE(final_link.ok()) << final_link.message();
  EXPECT_EQ(*final_link, documents / "Tolva Helper/Editing/rec/copy-link.docx");
}

TEST_F(TempTree, FolderVariablesThroughLinksStillMatch) {
  // Here $DOCUMENT itself is a link. Both the path through the link, answered as its real target,
  // and the real path are accepted, so folder variables are resolved before patterns are compared.
  const fs::path real = make_dir("real-docs");
  fs::create_directory_symlink(real, root_ / "Documents");
  make_file("real-docs/a.txt");
  const Acl acl(shell::testing::shipped_permission_table(),
                FolderVariables{{{"$DOCUMENT", root_ / "Documents"}}});
  const auto scope = acl.authorize("fs:read-file", "main", true);
  ASSERT_TRUE(scope.ok());
  const auto via_link = shell::acl::check_fs_path(*scope, (root_ / "Documents/a.txt").string());
  ASSERT_TRUE(via_link.ok()) << via_link.message();
  EXPECT_EQ(*via_link, real / "a.txt");
  EXPECT_TRUE(shell::acl::check_fs_path(*scope, (real / "a.txt").string()).ok());
}

TEST_F(TempTree, LinkLoopsAreRefused) {
  // Two links point at each other, so resolving "loop-a/x" cannot finish, and scoped_path returns
  // no path.
  fs::create_symlink(root_ / "loop-b", root_ / "loop-a");
  fs::create_symlink(root_ / "loop-a", root_ / "loop-b");
  const auto scope = CallScope::from_lists(
      ScopeLists{{ScopeEntry{ScopeKind::Path, root_.string() + "/**"}}, {}}, FolderVariables{});
  EXPECT_FALSE(shell::acl::scoped_path(scope, (root_ / "loop-a/x").string()));
}

// A missing variable must not leave a pattern that matches from the root.
TEST_F(TempTree, UnresolvedVariablesMatchNothing) {
  // A relative value for $DOCUMENT makes its patterns match nothing: neither a path under the root
  // nor that value made absolute.
  const Acl acl(shell::testing::shipped_permission_table(),
                FolderVariables{{{"$DOCUMENT", "relative/Documents"}}});
  const auto scope = acl.authorize("fs:read-file", "main", true);
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(scope->allows_path(root_ / "x"));
  EXPECT_FALSE(scope->allows_path("/relative/Documents/x"));
}

class PickedFolderTest : public ShippedPathsTest {};

TEST_F(PickedFolderTest, ReachesThePickedFolderAndItsDirectEntriesOnly) {
  make_file("picked/a.txt");
  make_file("picked/sub/b.txt");
  make_file("picked/.dot");
  // "new" does not exist yet and is still allowed; "sub" is allowed as an entry, but nothing
  // inside it is. Dot entries and paths leaving the folder are refused.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ROOT/picked", true},
      {"ROOT/picked/a.txt", true},
      {"ROOT/picked/sub", true},
      {"ROOT/picked/new", true},
      {"ROOT/picked/sub/b.txt", false},
      {"ROOT/picked/.dot", false},
      {"ROOT/picked/../etc/passwd", false},
      {"ROOT", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_FALSE(check("fs:exists", path).ok()) << "before picking: " << path;
  }
  // The trailing slash on the picked folder must not change what matches.
  acl_->allow_picked_folder(root_ / "picked/");
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(check("fs:exists", path).ok(), allowed) << path;
  }
  EXPECT_TRUE(check("fs:read-dir", "ROOT/picked").ok());
  EXPECT_FALSE(check("opener:open-path", "ROOT/picked/a.txt").ok()) << "the file facility only";
}

TEST_F(PickedFolderTest, APickedFolderWithWildcardCharactersMatchesLiterally) {
  // The picked name contains "*". It must match only itself, not act as a wildcard for "weXrd".
  make_dir("we*rd");
  make_file("weXrd/a.txt");
  acl_->allow_picked_folder(root_ / "we*rd");
  EXPECT_TRUE(check("fs:exists", "ROOT/we*rd/a.txt").ok());
  EXPECT_FALSE(check("fs:exists", "ROOT/weXrd/a.txt").ok());
}

// ---------------------------------------------------------------------------------------------
// Path globs

TEST(PathGlobTest, MatchesWholeComponentsAndHonoursLeadingDots) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"/r/**", "/r/a", true},
      {"/r/**", "/r/a/b/c", true},
      {"/r/**", "/r", false},
      {"/r/**", "/r/.x", false},
      {"/r/**", "/r/a/.x", false},
      {"/r/**", "/r/.a/x", false},
      {"/r/**", "/rr/a", false},
      {"/r/**/.*", "/r/.x", true},
      {"/r/**/.*", "/r/a/b/.x", true},
      {"/r/**/.*", "/r/.a/.x", false},
      {"/r/**/.*", "/r/a", false},
      {"/r/**/.~lock.*#", "/r/a/.~lock.b.docx#", true},
      {"/r/**/.~lock.*#", "/r/a/.~lock.b.docx", false},
      {"/r/*.docx", "/r/a.docx", true},
      {"/r/*.docx", "/r/.a.docx", false},
      {"/r/*.docx", "/r/a/b.docx", false},
      {"/r/a*b*c", "/r/axxbyybc", true},
      {"/r/a*b*c", "/r/axxbyyb", false},
      {"/r/**/z", "/r/z", true},
      {"/r/**/z", "/r/a/b/z", true},
      {"/r/**/z", "/r/a/.b/z", false},
      {"/r/**/**", "/r/a", true},
      {"/r", "/r", true},
      {"/r", "/r/a", false},
      {"/r/.*", "/r/.config", true},
      {"/r/*", "/r/..", false},
      {"/r/**", "/r/a/../b", false},
      {"/r/**", "r/a", false},
  };
  for (const Case& c : cases) {
    const auto scope = CallScope::from_lists(
        ScopeLists{{ScopeEntry{ScopeKind::Path, c.pattern}}, {}}, FolderVariables{});
    EXPECT_EQ(scope.allows_path(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(PathGlobTest, DenyEntriesWinAndAnUnusableDenyEntryDeniesAll) {
  const auto scope =
      CallScope::from_lists(ScopeLists{{ScopeEntry{ScopeKind::Path, "/r/**"}},
                                       {ScopeEntry{ScopeKind::Path, "/r/secret/**"}}},
                            FolderVariables{});
  EXPECT_TRUE(scope.allows_path("/r/a"));
  EXPECT_TRUE(scope.allows_path("/r/secret"));
  EXPECT_FALSE(scope.allows_path("/r/secret/key"));

  const auto unusable =
      CallScope::from_lists(ScopeLists{{ScopeEntry{ScopeKind::Path, "/r/**"}},
                                       {ScopeEntry{ScopeKind::Path, "$APPLOG/**"}}},
                            FolderVariables{});
  EXPECT_FALSE(unusable.allows_path("/r/a"));
}

// ---------------------------------------------------------------------------------------------
// URLs

TEST_F(AuthorizeTest, HttpAndOpenerUrlScopes) {
  struct Case {
    const char* key;
    const char* url;
    bool allowed;
  };
  // http:fetch takes http and https URLs with any host, port or user part, and the scheme is
  // case-insensitive. Malformed forms are refused: no host, a space or newline, a backslash, a
  // port above 65535 or with letters, scheme-relative, and empty. opener:open-url adds mailto and
  // tel but refuses file, javascript and smb. fs:read-file has no URL entries.
  const std::vector<Case> cases = {
      {"http:fetch", "http://127.0.0.1:8080/x", true},
      {"http:fetch", "http://localhost/api?q=1", true},
      {"http:fetch", "https://app.tolva.io/api/record/a%20b?x=1#f", true},
      {"http:fetch", "https://any.example:8443", true},
      {"http:fetch", "HTTPS://EXAMPLE.COM/Path", true},
      {"http:fetch", "https://user@example.com/", true},
      {"http:fetch-read-body", "http://[::1]:9000/", true},
      {"http:fetch", "ftp://example.com/file", false},
      {"http:fetch", "file:///etc/passwd", false},
      {"http:fetch", "ws://example.com/", false},
      {"http:fetch", "https:example.com", false},
      {"http:fetch", "https://", false},
      {"http:fetch", "https://exa mple.com/", false},
      {"http:fetch", "https://example.com/\n", false},
      {"http:fetch", "https://evil.example\\@good.example/", false},
      {"http:fetch", "http://host:99999/", false},
      {"http:fetch", "http://host:8o/", false},
      {"http:fetch", "//example.com/", false},
      {"http:fetch", "", false},
      {"opener:open-url", "https://app.tolva.io/record/1", true},
      {"opener:open-url", "http://localhost:1420/", true},
      {"opener:open-url", "mailto:someone@example.com?subject=Hi", true},
      {"opener:open-url", "tel:+441234567", true},
      {"opener:open-url", "file:///etc/passwd", false},
      {"opener:open-url", "javascript:alert(1)", false},
      {"opener:open-url", "smb://server/share", false},
      {"fs:read-file", "https://example.com/", false},
  };
  for (const Case& c : cases) {
    const auto scope = acl_.authorize(c.key, "main", true);
    // ASSERT because each listed key must be granted before its URL scope can be tested.
    ASSERT_TRUE(scope.ok()) << c.key;
    EXPECT_EQ(scope->allows_url(c.url), c.allowed) << c.key << " " << c.url;
  }
}

TEST(UrlPatternTest, ComponentsThePatternGivesMustMatch) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // A pattern with no port matches any port, while a given port must match, with 443 equal to the
  // https default. A pattern with no path matches any path unless it has a query; then the path
  // must be the root. "/" matches only the root. A query absent from the pattern must be absent
  // from the URL too. "*." requires a subdomain and never matches a longer suffix.
  const std::vector<Case> cases = {
      {"https://*.example.com/api/*", "https://a.example.com/api/v1/x", true},
      {"https://*.example.com/api/*", "https://a.example.com/other", false},
      {"https://*.example.com/api/*", "https://example.com/api/x", false},
      {"https://*.example.com/api/*", "https://a.example.com.evil/api/x", false},
      {"https://example.com", "https://example.com/any/path?q#h", true},
      {"https://example.com", "https://example.com:8443/", true},
      {"https://example.com/", "https://example.com/", true},
      {"https://example.com/", "https://example.com", true},
      {"https://example.com/", "https://example.com/x", false},
      {"https://example.com:443/", "https://example.com/", true},
      {"https://example.com:8443", "https://example.com/", false},
      {"https://example.com?a=1", "https://example.com/?a=1", true},
      {"https://example.com?a=1", "https://example.com/x?a=1", false},
      {"https://example.com?a=1", "https://example.com/?a=2", false},
      {"https://example.com/#top", "https://example.com/?q#top", false},
      {"http://*:8080", "http://localhost:8080/x", true},
      {"http://*:8080", "http://localhost:8081/x", false},
      {"http://*:8080", "http://localhost/x", false},
      {"mailto:*", "mailto://host/x", false},
      {"*://example.com", "ftp://example.com/", true},
  };
  for (const Case& c : cases) {
    const auto scope = CallScope::from_lists(
        ScopeLists{{ScopeEntry{ScopeKind::Url, c.pattern}}, {}}, FolderVariables{});
    EXPECT_EQ(scope.allows_url(c.url), c.matches) << c.pattern << " vs " << c.url;
  }
}

TEST(UrlPatternTest, DenyEntriesWin) {
  const auto scope =
      CallScope::from_lists(ScopeLists{{ScopeEntry{ScopeKind::Url, "https://**"}},
                                       {ScopeEntry{ScopeKind::Url, "https://*.internal"}}},
                            FolderVariables{});
  EXPECT_TRUE(scope.allows_url("https://example.com/"));
  EXPECT_FALSE(scope.allows_url("https://db.internal/"));
  EXPECT_FALSE(CallScope{}.allows_url("https://example.com/"));
}

}  // namespace
