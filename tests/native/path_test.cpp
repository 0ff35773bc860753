// The path facility through the shipped permission set: standard folders and path arithmetic.
#include "shell/facilities/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/acl/permission_set_json.hpp"
#include "support/fake_context.hpp"
#include "support/shipped_permissions.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeContext;
using testing::TempDir;

class PathTest : public ::testing::Test {
 protected:
  Result<Reply> call(const std::string& operation, Json args) {
    return context_.call(*facility_, operation, std::move(args));
  }

  // On failure, answer records a non-fatal failure and returns null Json, so the remaining cases
  // in a loop still run.
  Json answer(const std::string& operation, Json args) {
    auto reply = call(operation, std::move(args));
    if (!reply) {
      ADD_FAILURE() << operation << " failed: " << reply.message();
      return Json();
    }
    return std::get<Json>(*reply);
  }

  TempDir temp_;
  // The shipped permission table is used, so every operation called here has to be granted by the
  // shipped set.
  FakeContext context_{temp_.path(), shell::testing::shipped_permission_table()};
  std::unique_ptr<Facility> facility_ = make_path_facility();
};

TEST_F(PathTest, ResolvesEachStandardFolderByItsName) {
  const StandardFolders& folders = context_.folders();
  // Each expected folder is taken from the context's own StandardFolders, so the test does not
  // depend on the machine it runs on.
  const std::vector<std::pair<const char*, fs::path>> cases = {
      {"document", folders.documents}, {"appConfig", folders.app_config},
      {"appData", folders.app_data},   {"appLocalData", folders.app_local_data},
      {"appCache", folders.app_cache}, {"appLog", folders.app_log},
      {"home", folders.home},          {"desktop", folders.desktop},
      {"temp", folders.temp},
  };
  for (const auto& [id, folder] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(answer("resolve-directory", {{"directory", id}}), folder.string());
  }
  // "Documents" differs from the id "document" in case and ending, and it is refused, so lookup is
  // exact.
  auto unknown = call("resolve-directory", {{"directory", "Documents"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.message(), "unknown directory Documents");
}

struct PathCase {
  const char* operation;
  Json args;
  Json expected;
};

TEST_F(PathTest, PathArithmeticFollowsPosixRules) {
  // Some cases traced. normalize "/a//b/./c/../d" collapses "//", drops ".", and cancels "c/.." to
  // give "/a/b/d". A ".." at the root is dropped ("/../a" gives "/a"), but a leading relative ".."
  // is kept ("../a/../../b": "a/.." cancels, leaving "../../b"). A trailing slash survives, and ""
  // becomes ".". resolve works from the right until a part is absolute: "/x" stops it, so
  // "/ignored" is discarded. "/a/b" then "../c" then "d/" gives "/a/c/d" with no trailing slash.
  const std::vector<PathCase> cases = {
      // join is plain text: nothing is normalised.
      {"join",
       {{"paths", {"/home/u/Documents", "Tolva Helper"}}},
       "/home/u/Documents/Tolva Helper"},
      {"join", {{"paths", {"/a/", "b"}}}, "/a//b"},
      {"join", {{"paths", {"/a", "../b", "./c"}}}, "/a/../b/./c"},
      {"join", {{"paths", Json::array({"only"})}}, "only"},
      {"normalize", {{"path", "/a//b/./c/../d"}}, "/a/b/d"},
      {"normalize", {{"path", "/../a"}}, "/a"},
      {"normalize", {{"path", "../a/../../b"}}, "../../b"},
      {"normalize", {{"path", "a/b/"}}, "a/b/"},
      {"normalize", {{"path", "./"}}, "./"},
      {"normalize", {{"path", ""}}, "."},
      {"normalize", {{"path", "/"}}, "/"},
      {"basename", {{"path", "/a/b/report.docx"}}, "report.docx"},
      {"basename", {{"path", "/a/b/"}}, "b"},
      {"basename", {{"path", "/"}}, ""},
      {"basename", {{"path", "/a/report.docx"}, {"ext", ".docx"}}, "report"},
      {"basename", {{"path", "/a/.docx"}, {"ext", ".docx"}}, ".docx"},
      {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
      {"dirname", {{"path", "/a/b/"}}, "/a"},
      {"dirname", {{"path", "/a"}}, "/"},
      {"dirname", {{"path", "/"}}, "/"},
      {"dirname", {{"path", "name"}}, "."},
      {"extname", {{"path", "/a/report.final.docx"}}, ".docx"},
      {"extname", {{"path", "/a/.profile"}}, ""},
      {"extname", {{"path", "/a.b/README"}}, ""},
      {"extname", {{"path", "name."}}, "."},
      {"extname", {{"path", ".."}}, ""},
      {"is-absolute", {{"path", "/a"}}, true},
      {"is-absolute", {{"path", "a/b"}}, false},
      {"is-absolute", {{"path", ""}}, false},
      {"resolve", {{"paths", {"/a/b", "../c", "d/"}}}, "/a/c/d"},
      {"resolve", {{"paths", {"/ignored", "/x", "y"}}}, "/x/y"},
  };
  // For basename, ext is stripped only when something remains, so ".docx" stays whole. For
  // extname, a leading dot, as in ".profile", is not an extension. A dot in a directory name, as
  // in "/a.b/README", is ignored. "name." gives ".", and ".." gives "".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args.dump());
    // The expected values mix strings and booleans (is-absolute), so comparing as Json covers both
    // kinds.
    EXPECT_EQ(answer(c.operation, c.args), c.expected);
  }
}

TEST_F(PathTest, ResolveTakesRelativePartsFromTheWorkingFolder) {
  // The working folder is read at run time, so the test holds wherever it is run.
  const fs::path working = fs::current_path();
  // With no absolute part, resolve puts the current working folder in front of the relative parts.
  EXPECT_EQ(answer("resolve", {{"paths", {"sub", "file"}}}), (working / "sub" / "file").string());
}

TEST_F(PathTest, MissingArgumentsAreRefusedWithTheBridgeText) {
  auto reply = call("normalize", Json::object());
  ASSERT_FALSE(reply.ok());
  // The missing-key text has the same shape the operation table gives, with the argument and the
  // full command name.
  EXPECT_EQ(reply.message(),
            "invalid args `path` for command `path:normalize`: command path:normalize missing "
            "required key path");
}

}  // namespace
}  // namespace shell
