// The file facility against real temporary folders, with the shipped permission set (or a plain
// Documents grant for the operations the set keeps to the application's own folders).
#include "shell/facilities/fs.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "core/acl/permission_set_json.hpp"
#include "facilities/fs/file_ops.hpp"
#include "facilities/fs/no_link_walk.hpp"
#include "shell/facilities.hpp"
#include "support/fake_context.hpp"
#include "support/shipped_permissions.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::FakeContext;
using ::testing::HasSubstr;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Bytes random_bytes(std::size_t size) {
  std::mt19937 generator(1234);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<std::uint8_t>(generator());
  return out;
}

Json json_of(const Result<Reply>& reply) {
  if (!reply) {
    ADD_FAILURE() << "call failed: " << reply.message();
    return Json();
  }
  if (!std::holds_alternative<Json>(*reply)) {
    ADD_FAILURE() << "answer is bytes, not JSON";
    return Json();
  }
  return std::get<Json>(*reply);
}

Bytes bytes_of(const Result<Reply>& reply) {
  if (!reply) {
    ADD_FAILURE() << "call failed: " << reply.message();
    return {};
  }
  if (!std::holds_alternative<Bytes>(*reply)) {
    ADD_FAILURE() << "answer is JSON, not bytes";
    return {};
  }
  return std::get<Bytes>(*reply);
}

std::string error_of(const Result<Reply>& reply) {
  if (reply) {
    ADD_FAILURE() << "call succeeded";
    return "";
  }
  return reply.message();
}

class FsTest : public ::testing::Test {
 protected:
  explicit FsTest(acl::PermissionTable table = shell::testing::shipped_permission_table())
      : context_(temp_.path(), std::move(table)) {
    fs::create_directories(docs_);
    fs::create_directories(outside_);
  }

  Result<Reply> call(const std::string& operation, Json args,
                     std::optional<Bytes> body = std::nullopt) {
    return context_.call(*facility_, operation, std::move(args), std::move(body));
  }

  Status close_resource(ResourceId rid) {
    auto closed = context_.call(*resources_, "close", {{"rid", rid}});
    if (!closed) return closed.error();
    return {};
  }

  TempDir temp_;
  const fs::path docs_ = temp_.path() / "Documents";
  const fs::path outside_ = temp_.path() / "outside";
  FakeContext context_;
  std::unique_ptr<Facility> facility_ = make_fs_facility();
  std::unique_ptr<Facility> resources_ = make_resources_facility();
};

// ---------------------------------------------------------------------------------------------
// Folders

struct MkdirCase {
  const char* name;
  const char* path;  // below Documents
  bool recursive;
  bool exists_before;
  const char* error;  // cause expected, or nullptr for success
};

class MkdirTest : public FsTest, public ::testing::WithParamInterface<MkdirCase> {};

TEST_P(MkdirTest, CreatesFoldersAsAsked) {
  const MkdirCase& c = GetParam();
  const fs::path target = docs_ / c.path;
  if (c.exists_before) fs::create_directories(target);
  auto reply =
      call("mkdir", {{"path", target.string()}, {"options", {{"recursive", c.recursive}}}});
  if (c.error) {
    EXPECT_EQ(error_of(reply), "failed to create folder " + target.string() + ": " + c.error);
  } else {
    EXPECT_TRUE(reply.ok()) << reply.message();
    EXPECT_TRUE(fs::is_directory(target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MkdirTest,
    ::testing::Values(MkdirCase{"RecursiveMakesParents", "Tolva Helper/Valuations/J-1/Editing",
                                true, false, nullptr},
                      MkdirCase{"RecursiveAcceptsExisting", "a/b", true, true, nullptr},
                      MkdirCase{"PlainMakesOne", "single", false, false, nullptr},
                      MkdirCase{"PlainNeedsTheParent", "missing/child", false, false,
                                "No such file or directory (os error 2)"},
                      MkdirCase{"PlainRefusesExisting", "there", false, true,
                                "File exists (os error 17)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsTest, RecursiveMkdirOverAFileFailsWithTheCause) {
  write_text(docs_ / "file", "x");
  const fs::path target = docs_ / "file" / "below";
  auto reply = call("mkdir", {{"path", target.string()}, {"options", {{"recursive", true}}}});
  EXPECT_EQ(error_of(reply),
            "failed to create folder " + target.string() + ": Not a directory (os error 20)");
}

// ---------------------------------------------------------------------------------------------
// Whole files

TEST_F(FsTest, WriteFileThenReadFileGivesTheSameBytes) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty.bin", {}},
      {"nuls.bin", {0, 0, 'a', 0, 0xff, 0, '\n', 0}},
      {"large.bin", random_bytes(5 * 1024 * 1024)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const fs::path target = docs_ / name;
    auto written = call("write-file", {{"path", target.string()}}, bytes);
    ASSERT_TRUE(written.ok()) << written.message();
    EXPECT_EQ(fs::file_size(target), bytes.size());
    EXPECT_EQ(bytes_of(call("read-file", {{"path", target.string()}})), bytes);
  }
}

TEST_F(FsTest, WriteFileReplacesOrAppendsAsAsked) {
  const fs::path target = docs_ / "notes.txt";
  write_text(target, "old content");
  ASSERT_TRUE(call("write-file", {{"path", target.string()}}, Bytes{'n', 'e', 'w'}).ok());
  EXPECT_EQ(read_text(target), "new");
  ASSERT_TRUE(call("write-file", {{"path", target.string()}, {"options", {{"append", true}}}},
                   Bytes{'+', '1'})
                  .ok());
  EXPECT_EQ(read_text(target), "new+1");
}

TEST_F(FsTest, WriteFileWithoutCreateOrOverExistingWithCreateNewFails) {
  const fs::path missing = docs_ / "missing.txt";
  EXPECT_EQ(
      error_of(call("write-file", {{"path", missing.string()}, {"options", {{"create", false}}}},
                    Bytes{'x'})),
      "failed to open file " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(missing));

  const fs::path present = docs_ / "present.txt";
  write_text(present, "keep");
  EXPECT_EQ(
      error_of(call("write-file", {{"path", present.string()}, {"options", {{"createNew", true}}}},
                    Bytes{'x'})),
      "failed to open file " + present.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text(present), "keep");
}

TEST_F(FsTest, ReadFileOfAMissingFileOrAFolderNamesTheStepAndCause) {
  const fs::path missing = docs_ / "nothing.txt";
  EXPECT_EQ(error_of(call("read-file", {{"path", missing.string()}})),
            "failed to open file " + missing.string() + ": No such file or directory (os error 2)");
  fs::create_directories(docs_ / "folder");
  EXPECT_EQ(
      error_of(call("read-file", {{"path", (docs_ / "folder").string()}})),
      "failed to read file " + (docs_ / "folder").string() + ": Is a directory (os error 21)");
}

TEST_F(FsTest, WritesWithoutARawBodyAreRefused) {
  auto reply = call("write-file", {{"path", (docs_ / "a").string()}, {"data", {1, 2, 3}}});
  EXPECT_THAT(error_of(reply), HasSubstr("raw body"));
  EXPECT_FALSE(fs::exists(docs_ / "a"));
}

// ---------------------------------------------------------------------------------------------
// Handles

TEST_F(FsTest, AHandleWritesInOrderUntilClosed) {
  const fs::path target = docs_ / "download.docx";
  Json rid =
      json_of(call("open", {{"path", target.string()},
                            {"options", {{"write", true}, {"create", true}, {"truncate", true}}}}));
  ASSERT_TRUE(rid.is_number_unsigned());

  const Bytes first = random_bytes(1024 * 1024);
  const Bytes second = {'e', 'n', 'd', 0};
  EXPECT_EQ(json_of(call("write", {{"rid", rid}}, first)), first.size());
  EXPECT_EQ(json_of(call("write", {{"rid", rid}}, second)), second.size());
  ASSERT_TRUE(close_resource(rid.get<ResourceId>()).ok());

  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(bytes_of(call("read-file", {{"path", target.string()}})), expected);
  EXPECT_EQ(error_of(call("write", {{"rid", rid}}, second)),
            "resource id " + std::to_string(rid.get<ResourceId>()) + " is invalid");
}

TEST_F(FsTest, OpeningWithCreateNewRefusesAnExistingFile) {
  const fs::path target = docs_ / "taken.txt";
  write_text(target, "mine");
  auto reply = call(
      "open", {{"path", target.string()}, {"options", {{"write", true}, {"createNew", true}}}});
  EXPECT_EQ(error_of(reply),
            "failed to open file " + target.string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text(target), "mine");
}

// ---------------------------------------------------------------------------------------------
// Listing, removal, existence

TEST_F(FsTest, ReadDirListsEveryEntryWithItsKindAndLinksUnfollowed) {
  const fs::path folder = docs_ / "Record";
  fs::create_directories(folder / "Editing");
  write_text(folder / "report.docx", "r");
  write_text(folder / ".hidden", "h");
  fs::create_symlink(folder / "report.docx", folder / "shortcut");
  fs::create_directory_symlink(folder / "Editing", folder / "folder-link");

  Json entries = json_of(call("read-dir", {{"path", folder.string()}}));
  auto entry = [](const char* name, bool dir, bool file, bool link) {
    return Json{{"name", name}, {"isDirectory", dir}, {"isFile", file}, {"isSymlink", link}};
  };
  EXPECT_EQ(entries,
            Json::array({entry(".hidden", false, true, false), entry("Editing", true, false, false),
                         entry("folder-link", false, false, true),
                         entry("report.docx", false, true, false),
                         entry("shortcut", false, false, true)}));
  EXPECT_EQ(json_of(call("read-dir", {{"path", (folder / "Editing").string()}})), Json::array());
}

TEST_F(FsTest, RemovingAFullFolderNeedsRecursiveAndNeverFollowsLinksOut) {
  const fs::path folder = docs_ / "Quotes" / "Q-7";
  fs::create_directories(folder / "Attachments" / "deep");
  write_text(folder / "Attachments" / "deep" / "a.pdf", "a");
  write_text(outside_ / "precious.txt", "keep me");
  fs::create_directory_symlink(outside_, folder / "Attachments" / "escape");

  EXPECT_EQ(error_of(call("remove", {{"path", folder.string()}})),
            "failed to remove folder " + folder.string() + ": Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(folder / "Attachments" / "deep" / "a.pdf"));

  auto removed = call("remove", {{"path", folder.string()}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(docs_ / "Quotes"));
  EXPECT_EQ(read_text(outside_ / "precious.txt"), "keep me");
}

TEST_F(FsTest, RemovingALinkRemovesTheLinkOnly) {
  write_text(docs_ / "target.txt", "t");
  fs::create_symlink(docs_ / "target.txt", docs_ / "link.txt");
  ASSERT_TRUE(call("remove", {{"path", (docs_ / "link.txt").string()}}).ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(docs_ / "link.txt")));
  EXPECT_EQ(read_text(docs_ / "target.txt"), "t");

  EXPECT_EQ(error_of(call("remove", {{"path", (docs_ / "link.txt").string()}})),
            "failed to remove " + (docs_ / "link.txt").string() +
                ": No such file or directory (os error 2)");
}

// The set grants the application's folders themselves, not what they hold: removing one
// recursively must not reach the files inside, and a refusal deletes nothing.
struct RecursiveRemoveCase {
  const char* name;
  fs::path (*folder)(const StandardFolders&);
  std::vector<const char*> files;  // relative to the folder
  bool allowed;
};

void PrintTo(const RecursiveRemoveCase& c, std::ostream* os) { *os << c.name; }

class RecursiveRemoveTest : public FsTest,
                            public ::testing::WithParamInterface<RecursiveRemoveCase> {};

TEST_P(RecursiveRemoveTest, ReachesOnlyEntriesTheScopeAllows) {
  const RecursiveRemoveCase& c = GetParam();
  const fs::path folder = c.folder(context_.folders());
  for (const fs::path file : c.files) {
    fs::create_directories((folder / file).parent_path());
    write_text(folder / file, "content");
  }
  auto reply = call("remove", {{"path", folder.string()}, {"options", {{"recursive", true}}}});
  if (c.allowed) {
    EXPECT_TRUE(reply.ok()) << reply.message();
    EXPECT_FALSE(fs::exists(folder));
    return;
  }
  EXPECT_THAT(error_of(reply), ::testing::StartsWith("forbidden path: " + folder.string() + "/"));
  for (const fs::path file : c.files) EXPECT_EQ(read_text(folder / file), "content") << file;
}

INSTANTIATE_TEST_SUITE_P(
    ShippedSet, RecursiveRemoveTest,
    ::testing::Values(
        RecursiveRemoveCase{"DataFolder",
                            [](const StandardFolders& f) { return f.app_data; },
                            {"settings.json", "files.json", "vault.hold", "salt.txt"},
                            false},
        RecursiveRemoveCase{
            "LogFolder", [](const StandardFolders& f) { return f.app_log; }, {"helper.log"}, false},
        RecursiveRemoveCase{"FolderBelowDocuments",
                            [](const StandardFolders& f) { return f.documents / "Quotes" / "Q-7"; },
                            {"a.docx", "Attachments/b.pdf", "Attachments/deep/c.pdf"},
                            true},
        // Dot names are out of the removal scope; the visible file next to one stays too.
        RecursiveRemoveCase{"FolderWithAHiddenEntry",
                            [](const StandardFolders& f) { return f.documents / "Quotes" / "Q-8"; },
                            {"a.docx", "Attachments/z.pdf", "Attachments/.keep/notes"},
                            false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsTest, ExistsAnswersTrueOrFalseAndOfficeLockNamesAreReachable) {
  const fs::path editing = docs_ / "Tolva Helper" / "Valuations" / "J-1" / "Editing";
  fs::create_directories(editing);
  write_text(editing / "a.docx", "doc");
  write_text(editing / ".~lock.a.docx#", "lock");
  write_text(editing / "~$a.docx", "owner");

  const std::vector<std::pair<fs::path, bool>> cases = {
      {editing / "a.docx", true},
      {editing / ".~lock.a.docx#", true},
      {editing / "~$a.docx", true},
      {editing / "b.docx", false},
      {editing / "missing-folder" / "b.docx", false},
      {editing / "a.docx" / "below-a-file", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(json_of(call("exists", {{"path", path.string()}})), expected);
  }
  // Only testing reaches the dot-named lock file; reading or removing it does not.
  const std::string lock = (editing / ".~lock.a.docx#").string();
  EXPECT_EQ(error_of(call("read-file", {{"path", lock}})), "forbidden path: " + lock);
  EXPECT_EQ(error_of(call("remove", {{"path", lock}})), "forbidden path: " + lock);
}

TEST_F(FsTest, ExistsOfManyPathsAnswersEachInOrderAndARefusedPathOnlyForItself) {
  const fs::path editing = docs_ / "Tolva Helper" / "Valuations" / "J-1" / "Editing";
  fs::create_directories(editing);
  write_text(editing / "a.docx", "doc");
  write_text(outside_ / "secret.txt", "secret");
  const std::string refused = (outside_ / "secret.txt").string();

  const Json answers =
      json_of(call("exists", {{"paths",
                               {(editing / "a.docx").string(), (editing / "b.docx").string(),
                                refused, (editing / "a.docx").string()}}}));
  EXPECT_EQ(answers,
            Json::parse(R"([true, false, {"error": "forbidden path: )" + refused + R"("}, true])"));
  EXPECT_EQ(json_of(call("exists", {{"paths", Json::array()}})), Json::array());
  EXPECT_EQ(error_of(call("exists", {{"paths", "not a list"}})).rfind("invalid args `paths`", 0),
            0u);
}

// ---------------------------------------------------------------------------------------------
// Refusals and the safe form

TEST_F(FsTest, PathsOutsideTheScopeAreRefusedBeforeAnythingHappens) {
  fs::create_directories(docs_ / "a");
  fs::create_directory_symlink(outside_, docs_ / "escape");
  write_text(outside_ / "secret.txt", "secret");

  const std::vector<std::string> refused = {
      (docs_ / "a" / ".." / ".." / "outside" / "x").string(),  // traversal
      docs_.string() + "/a/../../outside",
      (docs_ / "escape" / "secret.txt").string(),  // a link leading out
      (docs_ / "escape" / "new").string(),
      (temp_.path() / "Desktop" / "x").string(),
      docs_.string(),  // Documents itself is not below Documents
      "Documents/relative.txt",
      "",
  };
  const std::vector<std::pair<std::string, Json>> calls = {
      {"mkdir", {{"options", {{"recursive", true}}}}},
      {"read-file", Json::object()},
      {"read-dir", Json::object()},
      {"remove", {{"options", {{"recursive", true}}}}},
      {"open", {{"options", {{"write", true}, {"create", true}}}}},
  };
  for (const auto& path : refused) {
    for (const auto& [operation, extra] : calls) {
      SCOPED_TRACE(operation + " " + path);
      Json args = extra;
      args["path"] = path;
      EXPECT_EQ(error_of(call(operation, args)), "forbidden path: " + path);
    }
    SCOPED_TRACE("write-file " + path);
    EXPECT_EQ(error_of(call("write-file", {{"path", path}}, Bytes{'x'})),
              "forbidden path: " + path);
  }
  EXPECT_EQ(read_text(outside_ / "secret.txt"), "secret");
  EXPECT_FALSE(fs::exists(outside_ / "new"));
  EXPECT_FALSE(fs::exists(outside_ / "x"));
}

TEST_F(FsTest, AFinalLinkIsNotFollowedWhenOpeningEvenToAnAllowedTarget) {
  write_text(docs_ / "real.txt", "real");
  fs::create_symlink(docs_ / "real.txt", docs_ / "alias.txt");
  const std::string alias = (docs_ / "alias.txt").string();
  EXPECT_EQ(error_of(call("write-file", {{"path", alias}}, Bytes{'x'})),
            "failed to open file " + alias + ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_of(call("read-file", {{"path", alias}})),
            "failed to open file " + alias + ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(docs_ / "real.txt"), "real");
}

// A link put in after the permission check (here: handed straight to the operations, as the
// check would have answered the path before the swap) is refused, not followed.
TEST_F(FsTest, OperationsRefuseALinkSwappedInAfterTheCheck) {
  fs::create_directories(docs_ / "Editing");
  const fs::path checked = docs_ / "Editing" / "a.docx";
  fs::rename(docs_ / "Editing", docs_ / "Editing.moved");
  fs::create_directory_symlink(outside_, docs_ / "Editing");

  fs_detail::OpenOptions write;
  write.write = true;
  write.create = true;
  auto written = fs_detail::write_whole_file(checked, Bytes{'x'}, write);
  EXPECT_EQ(written.message(),
            "failed to open file " + checked.string() + ": Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(outside_ / "a.docx"));

  EXPECT_FALSE(fs_detail::create_folder(checked, true).ok());
  EXPECT_FALSE(fs::exists(outside_ / "a.docx"));
  write_text(outside_ / "a.docx", "outside");
  EXPECT_FALSE(fs_detail::remove_path(checked, true, [](const fs::path&) { return true; }).ok());
  EXPECT_FALSE(fs_detail::read_whole_file(checked).ok());
  EXPECT_EQ(read_text(outside_ / "a.docx"), "outside");
  EXPECT_EQ(fs_detail::open_folder(docs_ / "Editing").error, ENOTDIR);
}

// ---------------------------------------------------------------------------------------------
// Status

class FsStatusTest : public FsTest {
 protected:
  FsStatusTest()
      : FsTest(testing::grant_all({"fs:stat", "fs:lstat", "fs:fstat", "fs:size", "fs:open"},
                                  {{{acl::ScopeKind::Path, "$DOCUMENT/**"}}, {}})) {}
};

TEST_F(FsStatusTest, StatFollowsTheFinalLinkAndLstatDoesNot) {
  write_text(docs_ / "file.txt", "12345");
  fs::create_symlink(docs_ / "file.txt", docs_ / "link");

  Json followed = json_of(call("stat", {{"path", (docs_ / "link").string()}}));
  EXPECT_EQ(followed["isFile"], true);
  EXPECT_EQ(followed["isSymlink"], false);
  EXPECT_EQ(followed["size"], 5);

  Json own = json_of(call("lstat", {{"path", (docs_ / "link").string()}}));
  EXPECT_EQ(own["isSymlink"], true);
  EXPECT_EQ(own["isFile"], false);

  struct stat expected {};
  ASSERT_EQ(::stat((docs_ / "file.txt").c_str(), &expected), 0);
  EXPECT_EQ(followed["mtime"], static_cast<std::int64_t>(expected.st_mtim.tv_sec) * 1000 +
                                   expected.st_mtim.tv_nsec / 1'000'000);
  EXPECT_EQ(followed["ino"], expected.st_ino);

  EXPECT_EQ(error_of(call("stat", {{"path", (docs_ / "none").string()}})),
            "failed to get status of " + (docs_ / "none").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(FsStatusTest, FstatSeesTheHandlesFileAndSizeAddsUpAFolder) {
  fs::create_directories(docs_ / "tree" / "sub");
  write_text(docs_ / "tree" / "a", std::string(100, 'a'));
  write_text(docs_ / "tree" / "sub" / "b", std::string(23, 'b'));
  write_text(outside_ / "big", std::string(5000, 'x'));
  fs::create_directory_symlink(outside_, docs_ / "tree" / "out");  // counted as a link only

  const std::uintmax_t link_size = fs::read_symlink(docs_ / "tree" / "out").string().size();
  EXPECT_EQ(json_of(call("size", {{"path", (docs_ / "tree").string()}})), 123 + link_size);
  EXPECT_EQ(json_of(call("size", {{"path", (docs_ / "tree" / "a").string()}})), 100);

  Json rid = json_of(call("open", {{"path", (docs_ / "tree" / "a").string()}}));
  Json status = json_of(call("fstat", {{"rid", rid}}));
  EXPECT_EQ(status["size"], 100);
  EXPECT_EQ(status["isFile"], true);
}

// ---------------------------------------------------------------------------------------------
// Deep trees

// Lowers the soft limit on open descriptors for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(limit, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

class DeepTreeTest : public FsTest {
 protected:
  DeepTreeTest()
      : FsTest(testing::grant_all({"fs:size", "fs:remove"},
                                  {{{acl::ScopeKind::Path, "$DOCUMENT/**"}}, {}})) {}
};

// A walk that kept a descriptor open per folder level would run out long before the bottom.
TEST_F(DeepTreeTest, SizeAndRecursiveRemoveReachTheBottomOfATreeDeeperThanTheDescriptorLimit) {
  constexpr int kDepth = 1000;
  const fs::path top = docs_ / "tree";
  fs::path deepest = top;
  fs::create_directory(top);
  for (int level = 0; level < kDepth; ++level) fs::create_directory(deepest /= "d");
  write_text(deepest / "leaf.txt", "12345");
  write_text(top / "d" / "d" / "near.txt", "abc");

  DescriptorLimit limit(kDepth / 4);
  EXPECT_EQ(json_of(call("size", {{"path", top.string()}})), 8);
  auto removed = call("remove", {{"path", top.string()}, {"options", {{"recursive", true}}}});
  EXPECT_TRUE(removed.ok()) << removed.message().substr(0, 200);
  EXPECT_FALSE(fs::exists(top));
}

// ---------------------------------------------------------------------------------------------
// Watching

class FsWatchTest : public FsTest {
 protected:
  static constexpr int kDelayMs = 100;

  FsWatchTest() { fs::create_directories(editing_); }

  ResourceId start_watch(int delay_ms = kDelayMs) {
    delay_ms_ = delay_ms;
    Json rid = json_of(call("watch", {{"paths", Json::array({editing_.string()})},
                                      {"options", {{"delayMs", delay_ms}, {"recursive", false}}},
                                      {"onEvent", "__CHANNEL__:7"}}));
    return rid.is_number() ? rid.get<ResourceId>() : 0;
  }

  // Runs the main loop for a while, as the event loop would between two changes.
  void run_main_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      context_.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void fire(WatchEventKind kind, std::vector<fs::path> paths) {
    context_.fire_watch(editing_, WatchEvent{kind, std::move(paths)});
  }

  // Runs the main loop until `count` messages arrived (or a generous limit passed), then on for
  // a few more delays so that a message too many would show.
  std::vector<Json> messages_after_settling(std::size_t count) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (context_.channel_messages().size() < count && std::chrono::steady_clock::now() < limit) {
      context_.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    run_main_for(std::chrono::milliseconds(4 * delay_ms_));
    std::vector<Json> out;
    for (const auto& message : context_.channel_messages()) {
      EXPECT_EQ(message.window, "main");
      EXPECT_EQ(message.id, 7u);
      out.push_back(message.message);
    }
    return out;
  }

  static Json message(const char* type, std::vector<fs::path> paths) {
    Json shown = Json::array();
    for (const auto& path : paths) shown.push_back(path.string());
    return Json{{"type", type}, {"paths", shown}};
  }

  const fs::path editing_ = docs_ / "Tolva Helper" / "Valuations" / "J-1" / "Editing";
  int delay_ms_ = kDelayMs;
};

TEST_F(FsWatchTest, QuickChangesOfOnePathGiveOneMessageWithTheLastKind) {
  start_watch();
  ASSERT_EQ(context_.watches.count(editing_), 1u);
  const fs::path lock = editing_ / ".~lock.a.docx#";
  fire(WatchEventKind::Create, {lock});
  fire(WatchEventKind::Modify, {lock});
  fire(WatchEventKind::Modify, {lock});
  EXPECT_THAT(messages_after_settling(1), ElementsAre(message("modify", {lock})));
}

// Each change restarts the delay: a run of changes spread over more than one delay, each well
// within the delay of the one before (a wide margin, so a busy machine cannot split them), is
// still one message.
TEST_F(FsWatchTest, ChangesWithinTheDelayOfEachOtherKeepBeingCollected) {
  constexpr int kLongDelayMs = 1500;
  constexpr int kChanges = 20;
  start_watch(kLongDelayMs);
  const fs::path file = editing_ / "a.docx";
  for (int i = 0; i < kChanges; ++i) {
    if (i > 0) run_main_for(std::chrono::milliseconds(kLongDelayMs / 15));
    fire(WatchEventKind::Modify, {file});
  }
  EXPECT_THAT(messages_after_settling(1), ElementsAre(message("modify", {file})));
}

TEST_F(FsWatchTest, ChangesOfDifferentPathsAreDeliveredApart) {
  start_watch();
  const fs::path a = editing_ / "~$a.docx";
  const fs::path b = editing_ / "b.xlsx";
  fire(WatchEventKind::Create, {a});
  fire(WatchEventKind::Remove, {b});
  fire(WatchEventKind::Rename, {a, b});
  EXPECT_THAT(messages_after_settling(3),
              ::testing::UnorderedElementsAre(message("create", {a}), message("remove", {b}),
                                              message("rename", {a, b})));
}

TEST_F(FsWatchTest, ClosingTheHandleStopsTheWatchAndDropsCollectedChanges) {
  ResourceId rid = start_watch();
  fire(WatchEventKind::Modify, {editing_ / "a.docx"});
  ASSERT_TRUE(close_resource(rid).ok());
  EXPECT_EQ(context_.watches.count(editing_), 0u);
  EXPECT_TRUE(messages_after_settling(0).empty());
}

TEST_F(FsWatchTest, RefusesWhatItCannotWatch) {
  auto watch = [&](const fs::path& path, Json options) {
    return error_of(call("watch", {{"paths", Json::array({path.string()})},
                                   {"options", std::move(options)},
                                   {"onEvent", "__CHANNEL__:7"}}));
  };
  const Json plain = {{"delayMs", kDelayMs}};
  EXPECT_EQ(watch(editing_, {{"recursive", true}}), "failed to watch folder " + editing_.string() +
                                                        ": recursive watching is not supported");
  write_text(editing_ / "a.docx", "x");
  EXPECT_EQ(watch(editing_ / "a.docx", plain), "failed to watch folder " +
                                                   (editing_ / "a.docx").string() +
                                                   ": Not a directory (os error 20)");
  EXPECT_EQ(watch(outside_, plain), "forbidden path: " + outside_.string());
  EXPECT_TRUE(context_.watches.empty());
}

}  // namespace
}  // namespace shell
