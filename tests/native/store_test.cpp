// The settings store against real files in a temporary application data folder: one shared
// object per file, delayed and explicit saves, the file's exact form and its safe replacement.
#include "shell/facilities/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/timers/timer_service.hpp"
#include "facilities/store/debounced_tasks.hpp"
#include "support/fake_context.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Facility;
using shell::Json;
using shell::Reply;
using shell::Result;
using shell::StoreFacilityOptions;
using shell::store::DebouncedTasks;
using shell::testing::FakeContext;
using shell::testing::TempDir;
using shell::timers::TimerService;
using namespace std::chrono_literals;

const std::vector<std::string> kStoreKeys = {
    "store:load",    "store:get-store", "store:get",    "store:set",  "store:has",
    "store:delete",  "store:clear",     "store:reset",  "store:keys", "store:values",
    "store:entries", "store:length",    "store:reload", "store:save"};

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class StoreTest : public ::testing::Test {
 protected:
  // A delay no test waits for: only explicit saves and shutdown write unless a test says so.
  explicit StoreTest(std::chrono::milliseconds delay = std::chrono::hours(1))
      : context(temp.path(), shell::testing::grant_all(kStoreKeys)),
        facility(shell::make_store_facility(StoreFacilityOptions{delay})) {}

  fs::path data_folder() const { return context.folders().app_data; }
  fs::path settings_path() const { return data_folder() / "settings.json"; }

  Result<Reply> call(const std::string& operation, Json args = Json::object()) {
    return context.call(*facility, operation, std::move(args));
  }

  // The JSON answer of a call that must succeed.
  Json ok(const std::string& operation, Json args = Json::object()) {
    auto answer = call(operation, std::move(args));
    if (!answer) {
      ADD_FAILURE() << operation << ": " << answer.message();
      return nullptr;
    }
    return std::get<Json>(*answer);
  }

  Json load(const std::string& name = "settings.json", Json defaults = nullptr) {
    Json args = {{"path", name}};
    if (!defaults.is_null()) args["defaults"] = std::move(defaults);
    return ok("load", std::move(args));
  }

  void set(const Json& rid, const std::string& key, Json value) {
    ok("set", {{"rid", rid}, {"key", key}, {"value", std::move(value)}});
  }

  TempDir temp;
  FakeContext context;
  std::unique_ptr<Facility> facility;
};

// ---------------------------------------------------------------------------------------------
// One object per file

TEST_F(StoreTest, EveryHandleOfAFileSharesOneObject) {
  const Json first = load();
  const Json second = load();
  ASSERT_TRUE(first.is_number() && second.is_number());
  EXPECT_NE(first, second);

  set(first, "logLevel", "debug");
  set(second, "serverMode", "staging");
  EXPECT_EQ(ok("get", {{"rid", second}, {"key", "logLevel"}}),
            Json({{"exists", true}, {"value", "debug"}}));
  EXPECT_EQ(ok("length", {{"rid", first}}), 2);

  const Json found = ok("get-store", {{"path", "settings.json"}});
  ASSERT_TRUE(found.is_number());
  EXPECT_EQ(ok("keys", {{"rid", found}}), Json({"logLevel", "serverMode"}));
  EXPECT_EQ(ok("get-store", {{"path", "files.json"}}), nullptr);

  // Another file is another object.
  const Json files = load("files.json");
  EXPECT_EQ(ok("length", {{"rid", files}}), 0);
}

TEST_F(StoreTest, AnswersReadsInKeyOrder) {
  const Json rid = load();
  set(rid, "b", 2);
  set(rid, "a", nullptr);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), Json({{"exists", true}, {"value", nullptr}}));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "z"}}), Json({{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(ok("values", {{"rid", rid}}), Json({nullptr, 2}));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), Json::parse(R"([["a", null], ["b", 2]])"));
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "a"}}), false);
  ok("clear", {{"rid", rid}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
}

TEST_F(StoreTest, ResetGoesBackToTheDefaultsAndReloadRereadsTheFile) {
  write_text(settings_path(), R"({"serverMode": "custom"})");
  const Json rid = load("settings.json", {{"serverMode", "live"}, {"themePreference", "system"}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}),
            Json::parse(R"([["serverMode", "custom"], ["themePreference", "system"]])"));

  set(rid, "logLevel", "trace");
  ok("reset", {{"rid", rid}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}),
            Json::parse(R"([["serverMode", "live"], ["themePreference", "system"]])"));

  write_text(settings_path(), R"({"logPanelSize": 40})");
  ok("reload", {{"rid", rid}});
  EXPECT_EQ(ok("keys", {{"rid", rid}}), Json({"logPanelSize", "serverMode", "themePreference"}));
}

TEST_F(StoreTest, AnUnusableFileGivesAnEmptyStore) {
  struct Case {
    const char* what;
    std::string contents;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"serverMode\": "},
      {"an array", "[1, 2]"},
      {"a string", "\"live\""},
      {"empty", ""},
      {"binary", std::string("\x00\xff\xfe", 3)},
  };
  for (const Case& c : cases) {
    write_text(data_folder() / (std::string(c.what) + ".json"), c.contents);
    const Json rid = load(std::string(c.what) + ".json");
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0) << c.what;
  }

  fs::create_directories(data_folder() / "folder.json");
  EXPECT_EQ(ok("length", {{"rid", load("folder.json")}}), 0);
  EXPECT_EQ(ok("length", {{"rid", load("missing.json")}}), 0);
}

TEST_F(StoreTest, RefusesNamesThatAreNotBareFileNames) {
  for (const std::string name :
       {"../settings.json", "sub/settings.json", "/etc/passwd", "..", ".", "", "a\\b.json"}) {
    const auto answer = call("load", {{"path", name}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.message(), "invalid store name " + name + ": expected a bare file name");
  }
  EXPECT_FALSE(fs::exists(temp.path() / "settings.json"));
}

// The data folder also holds the vault's files: taking one for a store would let the exit save
// replace it with "{}".
TEST_F(StoreTest, RefusesNamesThatAreNotJsonFiles) {
  write_text(data_folder() / "salt.txt", "the vault's salt");
  write_text(data_folder() / "vault.hold", "sealed");
  for (const std::string name :
       {"salt.txt", "vault.hold", "settings", "settings.JSON", "settings.json.bak", ".json"}) {
    for (const char* operation : {"load", "get-store"}) {
      const auto answer = call(operation, {{"path", name}});
      ASSERT_FALSE(answer) << operation << " " << name;
      EXPECT_EQ(answer.message(),
                "invalid store name " + name + ": expected a file name ending in .json");
    }
  }
  facility->shutdown(context);
  EXPECT_EQ(read_text(data_folder() / "salt.txt"), "the vault's salt");
  EXPECT_EQ(read_text(data_folder() / "vault.hold"), "sealed");
}

// ---------------------------------------------------------------------------------------------
// Saving

TEST_F(StoreTest, ChangesWaitForTheDelayedSaveOrAnExplicitOne) {
  const Json rid = load();
  set(rid, "serverMode", "custom");
  set(rid, "customApiHost", "localhost:3000");
  set(rid, "serverMode", "staging");
  EXPECT_FALSE(fs::exists(data_folder())) << "written before its time";

  ok("save", {{"rid", rid}});
  EXPECT_EQ(Json::parse(read_text(settings_path())),
            Json({{"customApiHost", "localhost:3000"}, {"serverMode", "staging"}}));
}

TEST_F(StoreTest, ExitSavesEveryStoreOnceMore) {
  const Json settings = load();
  set(settings, "logLevel", "warn");
  ok("save", {{"rid", settings}});
  set(settings, "logPanelSize", 30);
  const Json files = load("files.json");
  set(files, "files", Json::array());
  ASSERT_TRUE(context.resources().close(files.get<shell::ResourceId>()));

  facility->shutdown(context);
  EXPECT_EQ(Json::parse(read_text(settings_path())),
            Json({{"logLevel", "warn"}, {"logPanelSize", 30}}));
  EXPECT_EQ(Json::parse(read_text(data_folder() / "files.json")), Json({{"files", Json::array()}}));
}

TEST_F(StoreTest, WritesSortedTwoSpaceJson) {
  const Json rid = load();
  set(rid, "themePreference", "dark");
  set(rid, "cleanupThresholdDays", nullptr);
  set(rid, "nested", {{"z", Json::array({1, "two"})}, {"a", Json::object()}});
  ok("save", {{"rid", rid}});
  EXPECT_EQ(read_text(settings_path()),
            "{\n"
            "  \"cleanupThresholdDays\": null,\n"
            "  \"nested\": {\n"
            "    \"a\": {},\n"
            "    \"z\": [\n"
            "      1,\n"
            "      \"two\"\n"
            "    ]\n"
            "  },\n"
            "  \"themePreference\": \"dark\"\n"
            "}");
}

TEST_F(StoreTest, ReplacesTheOldFileWholeAndLeavesNoTemporaryFile) {
  Json old_content = Json::object();
  for (int i = 0; i < 200; ++i) old_content["key" + std::to_string(i)] = std::string(40, 'x');
  write_text(settings_path(), old_content.dump());
  fs::permissions(settings_path(), fs::perms(0640));
  struct stat before {};
  ASSERT_EQ(::stat(settings_path().c_str(), &before), 0);

  const Json rid = load();
  ok("clear", {{"rid", rid}});
  set(rid, "serverMode", "live");
  ok("save", {{"rid", rid}});

  EXPECT_EQ(read_text(settings_path()), "{\n  \"serverMode\": \"live\"\n}");
  struct stat after {};
  ASSERT_EQ(::stat(settings_path().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data_folder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("settings.json"));
}

TEST_F(StoreTest, AFailedSaveAnswersItsCause) {
  fs::create_directories(data_folder().parent_path());
  write_text(data_folder(), "a file where the folder should be");
  const Json rid = load();
  set(rid, "serverMode", "live");
  const auto answer = call("save", {{"rid", rid}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.message(), "failed to create store folder " + data_folder().string() +
                                  ": Not a directory (os error 20)");
}

class QuickStoreTest : public StoreTest {
 protected:
  QuickStoreTest() : StoreTest(1ms) {}
};

TEST_F(QuickStoreTest, AChangeIsSavedByItself) {
  const Json rid = load();
  set(rid, "serverMode", "staging");
  for (int tries = 0; tries < 1000 && !fs::exists(settings_path()); ++tries) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(read_text(settings_path()), "{\n  \"serverMode\": \"staging\"\n}");
}

// ---------------------------------------------------------------------------------------------
// The delay, on a clock the test moves

class DebouncedTasksTest : public ::testing::Test {
 protected:
  DebouncedTasks::Clock::time_point now{};
  TimerService timers{[this] { return now; }};
  DebouncedTasks tasks{timers, 100ms};
  std::vector<std::string> ran;

  DebouncedTasks::Task record(std::string what) {
    return [this, what] { ran.push_back(what); };
  }
};

TEST_F(DebouncedTasksTest, ANewScheduleRestartsTheDelayAndReplacesTheTask) {
  tasks.schedule("settings.json", record("first"));
  now += 60ms;
  tasks.schedule("settings.json", record("second"));
  now += 60ms;
  EXPECT_EQ(timers.run_due(), 0u);
  now += 40ms;
  EXPECT_EQ(timers.run_due(), 1u);
  EXPECT_THAT(ran, ::testing::ElementsAre("second"));
  now += 1h;
  EXPECT_EQ(timers.run_due(), 0u);
}

TEST_F(DebouncedTasksTest, KeysRunIndependentlyAndCancelledOnesNever) {
  tasks.schedule("settings.json", record("settings"));
  now += 50ms;
  tasks.schedule("files.json", record("files"));
  now += 50ms;
  timers.run_due();
  EXPECT_THAT(ran, ::testing::ElementsAre("settings"));

  EXPECT_TRUE(tasks.cancel("files.json"));
  EXPECT_FALSE(tasks.cancel("files.json"));
  now += 1h;
  timers.run_due();
  EXPECT_THAT(ran, ::testing::ElementsAre("settings"));
}

// The store facility goes before the timers it shares: nothing of its runs after it.
TEST_F(DebouncedTasksTest, PendingTasksGoWithTheirOwnerWhileTheTimersLiveOn) {
  auto owner = std::make_unique<DebouncedTasks>(timers, 100ms);
  owner->schedule("settings.json", record("late"));
  owner.reset();
  now += 1h;
  timers.run_due();
  EXPECT_TRUE(ran.empty());
}

}  // namespace
