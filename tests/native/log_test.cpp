// The logging facility against real folders and files, with standard output and standard error
// redirected into files.
#include "shell/facilities/log.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "shell/config.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file that does not exist reads as an empty string, which the refusal tests use for a log file
// that was never written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// getline drops each line feed, so a message with an embedded line feed counts as two lines and a
// final line feed adds none.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// directory_iterator order is unspecified, so callers only compare folders that hold a single
// entry.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class TempFolder {
 public:
  // mkdtemp replaces the X's in place, which is why the pattern is passed as a writable buffer.
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "log_test.XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sends one standard stream into a file while alive.
class RedirectedStream {
 public:
  // Flushing every C stream first sends output written before the switch to the old target. The
  // duplicate kept in saved_ lets restore put the stream back. After dup2, fd_ refers to the file,
  // so the opened descriptor can be closed.
  RedirectedStream(int fd, const fs::path& file) : fd_(fd), file_(file) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    const int target = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(target, fd_);
    ::close(target);
  }
  // Points the stream at `fd` instead (which the caller keeps).
  RedirectedStream(int fd, int replacement) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    ::dup2(replacement, fd_);
  }
  ~RedirectedStream() { restore(); }
  // saved_ set to -1 makes a second restore do nothing. The destructor calls it, so an early
  // return from an ASSERT still puts the stream back. Flushing before switching back sends
  // buffered output into the file.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
  }
  std::string text() const { return read_file(file_); }

 private:
  int fd_;
  fs::path file_;
  int saved_ = -1;
};

// Log events may arrive from spawned threads, so every member is read and written under the mutex.
// The methods the tests must never reach abort.
class FakeEvents final : public EventBus {
 public:
  void emit(const std::string& event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(event, payload);
  }
  void emit_to(const std::string&, const std::string&, const Json&) override { std::abort(); }
  // The raw text is kept next to the parsed payload, so a test can check the order of the members
  // as sent.
  void emit_text(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(event, Json::parse(payload_json));
    texts_.push_back(payload_json);
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }
  std::uint32_t listen_page(const std::string&, const std::string&, Channel) override {
    std::abort();
  }
  std::uint32_t listen_native(const std::string&, NativeListener) override { std::abort(); }
  void unlisten(std::uint32_t) override { std::abort(); }

  std::vector<std::pair<std::string, Json>> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> emitted_;
  std::vector<std::string> texts_;
};

// Only the standard folders are read; any other call aborts the test.
class FakePlatform final : public Platform {
 public:
  StandardFolders standard_folders;

  const StandardFolders& folders() const override { return standard_folders; }
  void add_init_script(std::string) override { std::abort(); }
  void message_dialog(const std::string&, MessageDialogOptions,
                      std::function<void(std::string)>) override {
    std::abort();
  }
  void open_dialog(const std::string&, OpenDialogOptions,
                   std::function<void(std::optional<std::vector<std::string>>)>) override {
    std::abort();
  }
  Status open_path(const std::string&, const std::optional<std::string>&) override { std::abort(); }
  Status open_url(const std::string&, const std::optional<std::string>&) override { std::abort(); }
  Status reveal_items(const std::vector<std::string>&) override { std::abort(); }
  Result<std::unique_ptr<FolderWatch>> watch_folder(const fs::path&,
                                                    std::function<void(WatchEvent)>) override {
    std::abort();
  }
  Status window_show(const std::string&) override { std::abort(); }
  Status window_hide(const std::string&) override { std::abort(); }
  Status window_focus(const std::string&) override { std::abort(); }
  Status window_unminimize(const std::string&) override { std::abort(); }
  Result<WindowInfo> window_info(const std::string&) override { std::abort(); }
  std::vector<std::string> window_labels() const override { std::abort(); }
};

// Runs spawned tasks at once, so every started log event has arrived when a call returns; or,
// with `spawn_on_threads`, each on a thread of its own, as a pool with spare workers would.
class FakeContext final : public Context {
 public:
  // Joining in the destructor body lets every spawned task finish while bus and the other members
  // still exist.
  ~FakeContext() override {
    for (auto& thread : spawned_) thread.join();
  }

  FakeEvents bus;
  FakePlatform fake_platform;
  std::shared_ptr<Logger> logger;
  bool spawn_on_threads = false;

  const Config& config() const override { return config_; }
  ResourceTable& resources() override { std::abort(); }
  EventBus& events() override { return bus; }
  // Run inline by default, so the task finishes before spawn returns. With spawn_on_threads, each
  // task gets its own thread, joined when the context is destroyed.
  void spawn(std::function<void()> task) override {
    if (!spawn_on_threads) return task();
    std::lock_guard lock(spawned_mutex_);
    spawned_.emplace_back(std::move(task));
  }
  void run_on_main(std::function<void()> task) override { task(); }
  timers::TimerService& timers() override { std::abort(); }
  acl::Acl& acl() override { std::abort(); }
  void send_channel_message(const std::string&, std::uint32_t, Json) override { std::abort(); }
  Platform& platform() override { return fake_platform; }
  // Records go nowhere until the facility installs its logger through set_logger.
  void log(LogLevel level, std::string_view target, std::string message) override {
    if (logger) logger->write(LogRecord{level, std::string(target), std::move(message)});
  }
  void set_logger(std::shared_ptr<Logger> installed) override { logger = std::move(installed); }
  const std::vector<std::string>& args() const override { return args_; }
  void exit(int) override { std::abort(); }
  Status restart() override { std::abort(); }
  Facility* facility(std::string_view) override { return nullptr; }

 private:
  Config config_;
  std::vector<std::string> args_;
  std::mutex spawned_mutex_;
  std::vector<std::thread> spawned_;
};

// std::tm counts years from 1900 and months from 0, so calendar(2025, 1, 31, ...) gives tm_year
// 125 and tm_mon 0.
std::tm calendar(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return fields;
}

// ---------------------------------------------------------------------------------------------
// The line

struct LineCase {
  const char* name;
  LogLevel level;
  std::string target;
  std::string message;
  std::tm time;
  std::string expected;
};

// gtest prints the parameter through this, which names it by its case name alone.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LogLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LogLineTest, FormatsTheLine) {
  const LineCase& c = GetParam();
  LogRecord record{c.level, c.target, c.message};
  EXPECT_EQ(format_log_line(record, c.time), c.expected);
}

// The cases cover zero-padded year, month, day and time fields (year 987 becomes 0987), the blank
// kept before an empty message, and messages written byte for byte with no escaping.
INSTANTIATE_TEST_SUITE_P(
    Layout, LogLineTest,
    ::testing::Values(
        LineCase{"Info", LogLevel::Info, "helper", "Tolva Helper started",
                 calendar(2025, 1, 31, 14, 5, 9),
                 "[2025-01-31][14:05:09][INFO][helper] Tolva Helper started"},
        LineCase{"PaddedFields", LogLevel::Warn, "helper", "w", calendar(987, 3, 4, 0, 1, 2),
                 "[0987-03-04][00:01:02][WARN][helper] w"},
        LineCase{"EmptyMessageKeepsTheBlank", LogLevel::Error, "webview", "",
                 calendar(2025, 12, 31, 23, 59, 59), "[2025-12-31][23:59:59][ERROR][webview] "},
        LineCase{
            "MultiLineMessageUnchanged", LogLevel::Debug, "webview:src/App.vue:12",
            "first\n  second\n[third]\n", calendar(2025, 1, 1, 0, 0, 0),
            "[2025-01-01][00:00:00][DEBUG][webview:src/App.vue:12] first\n  second\n[third]\n"},
        LineCase{"NothingEscaped", LogLevel::Trace, "shell::runtime", "\"quoted\" \\ \t\x1b[0m",
                 calendar(2025, 6, 7, 8, 9, 10),
                 "[2025-06-07][08:09:10][TRACE][shell::runtime] \"quoted\" \\ \t\x1b[0m"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLineTime, UsesTheLocalOffsetOfTheSystem) {
  const char* previous = std::getenv("TZ");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  // TZ "UTC0" keeps that time, while "EST5" is five hours behind, so 14:05:09 becomes 09:05:09.
  const auto when = std::chrono::system_clock::from_time_t(1738332309);  // 2025-01-31 14:05:09 UTC
  const LogRecord record{LogLevel::Info, "helper", "m"};

  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(format_log_line(record, when), "[2025-01-31][14:05:09][INFO][helper] m");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(format_log_line(record, when), "[2025-01-31][09:05:09][INFO][helper] m");

  // TZ is put back or removed and tzset runs again, so later tests see the zone the process
  // started with.
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// The message comes before the level, with Info as 3 and Error as 5. The facility test below shows
// Debug as 2.
TEST(LogEventPayload, HoldsTheLineThenTheLevelNumber) {
  EXPECT_EQ(
      log_event_payload("[2025-01-31][14:05:09][INFO][helper] say \"hi\"\nnext", LogLevel::Info)
          .dump(),
      R"({"message":"[2025-01-31][14:05:09][INFO][helper] say \"hi\"\nnext","level":3})");
  EXPECT_EQ(log_event_payload("x", LogLevel::Error).dump(), R"({"message":"x","level":5})");
}

// ---------------------------------------------------------------------------------------------
// The file and its size limit

constexpr std::uint64_t kLimit = 5'000'000;

// first_kept_line is the index of the first written line still expected in the file; earlier lines
// were rotated away.
struct FileCase {
  const char* name;
  std::optional<std::size_t> existing_bytes;  // none: no file at start
  std::vector<std::size_t> line_bytes;        // each with its line feed
  bool keeps_existing;
  std::size_t first_kept_line;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class LogFileLimitTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(LogFileLimitTest, KeepsOneFileUnderTheLimit) {
  const FileCase& c = GetParam();
  TempFolder folder;
  const fs::path path = folder.path() / "helper.log";
  // The existing file is all 'e' bytes, so kept content can be told apart from new lines.
  const std::string existing(c.existing_bytes.value_or(0), 'e');
  if (c.existing_bytes) write_file(path, existing);

  LogFileWriter writer(path, kLimit);
  ASSERT_TRUE(writer.open()) << "open";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < c.line_bytes.size(); ++i) {
    // Each line gets one byte less than its case size, since write_line adds the line feed.
    lines.emplace_back(c.line_bytes[i] - 1, static_cast<char>('a' + i));
    const Status written = writer.write_line(lines.back());
    ASSERT_TRUE(written) << written.message();
  }

  // The expected file is the kept existing bytes, if any, followed by every line from
  // first_kept_line on.
  std::string expected = c.keeps_existing ? existing : "";
  for (std::size_t i = c.first_kept_line; i < lines.size(); ++i) expected += lines[i] + "\n";
  const std::string content = read_file(path);
  EXPECT_EQ(content.size(), expected.size());
  EXPECT_TRUE(content == expected);
  EXPECT_EQ(writer.size(), content.size());
  // Rotation leaves no second file behind; only helper.log remains.
  EXPECT_THAT(folder_entries(folder.path()), ElementsAre("helper.log"));
}

// 4,999,950 + 51 is one byte over the 5,000,000 limit and rotates, while + 50 lands exactly on it
// and is appended. An oversized line goes whole into an empty file, and the next line rotates it
// away.
INSTANTIATE_TEST_SUITE_P(
    Rotation, LogFileLimitTest,
    ::testing::Values(
        FileCase{"FileAtTheLimitStartsAfreshAtOpen", 5'000'000, {20}, false, 0},
        FileCase{"FileUnderTheLimitIsAppendedTo", 4'999'999, {1}, true, 0},
        FileCase{"LineOneByteTooLongRotatesFirst", 4'999'950, {51}, false, 0},
        FileCase{"LineThatJustFitsIsAppended", 4'999'950, {50}, true, 0},
        FileCase{"OversizedLineIntoEmptyFileIsWrittenWhole", std::nullopt, {5'000'100}, false, 0},
        FileCase{"RecordAfterAnOversizedLineRotates", std::nullopt, {5'000'100, 30}, false, 1},
        FileCase{"OversizedLineIntoUsedFileRotatesFirst", 10, {5'000'100}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFileWriter, CreatesTheFileReadableAndWritableLessTheUmask) {
  TempFolder folder;
  // The umask is restored before the assertion, so a failure does not leave it changed for later
  // tests.
  const mode_t previous = ::umask(027);
  LogFileWriter writer(folder.path() / "helper.log", kLimit);
  const Status opened = writer.open();
  ::umask(previous);
  ASSERT_TRUE(opened) << opened.message();
  // With umask 027, the created file must come out as read-write for the owner and read-only for
  // the group, with nothing for others.
  EXPECT_EQ(fs::status(folder.path() / "helper.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(LogFileWriter, ReportsAFailedWriteWithThePathAndCause) {
  // Every write to /dev/full fails with ENOSPC, which is error 28 on Linux.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  LogFileWriter writer("/dev/full", kLimit);
  ASSERT_TRUE(writer.open());
  // Two attempts check that the error is reported for every failed write, not only the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status written = writer.write_line("lost");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.message(),
              "failed to write log file /dev/full: No space left on device (os error 28)");
  }
}

// ---------------------------------------------------------------------------------------------
// The facility

class LogFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both parts of this folder are missing at setup, so the facility must create them (see
    // CreatesMissingParentsOfTheLogFolder).
    context.fake_platform.standard_folders.app_log = temp.path() / "state" / "com.example.app";
  }

  fs::path log_path() const {
    return context.fake_platform.standard_folders.app_log / "helper.log";
  }

  // A fresh facility is made on each call and set up against the fake context, which installs its
  // logger there.
  Status set_up(LogFacilityOptions options = {}) {
    facility = make_log_facility(std::move(options));
    return facility->setup(context);
  }

  // Calls log:write and answers what the page would receive.
  Result<Reply> call_write(Json args) {
    // The answer is captured by reference. With inline spawning, it is set before invoke returns;
    // otherwise the call reports "no answer".
    std::optional<Result<Reply>> answer;
    Invocation call;
    call.command = "log:write";
    call.operation = "write";
    call.payload.args = std::move(args);
    call.respond = Responder([&](Result<Reply> reply) { answer.emplace(std::move(reply)); });
    facility->invoke(context, std::move(call));
    if (!answer) return make_error("no answer");
    return std::move(*answer);
  }

  TempFolder temp;
  FakeContext context;
  std::unique_ptr<Facility> facility;
};

TEST_F(LogFacilityTest, WritesEachRecordToAllThreeOutputs) {
  const Status ready = set_up();
  ASSERT_TRUE(ready) << ready.message();
  ASSERT_TRUE(context.logger);
  EXPECT_EQ(facility->name(), "log");

  // Standard output goes to a file while the records are written, so its text can be compared with
  // the log file.
  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  context.log(LogLevel::Info, "helper", "Tolva Helper started");
  context.log(LogLevel::Debug, "shell::runtime", "two\nlines");
  out.restore();

  const std::string file = read_file(log_path());
  // Standard output must receive exactly the bytes of the file.
  EXPECT_EQ(out.text(), file);
  const std::regex layout(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[helper\] Tolva Helper started\n)"
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[DEBUG\]\[shell::runtime\] two\nlines\n)");
  EXPECT_TRUE(std::regex_match(file, layout)) << file;

  const auto events = context.bus.emitted();
  ASSERT_EQ(events.size(), 2u);
  const auto lines = split_lines(file);
  EXPECT_EQ(events[0].first, "log://log");
  EXPECT_EQ(events[0].second, Json({{"message", lines[0]}, {"level", 3}}));
  // The second message holds a line feed, so its event message joins the second and third lines of
  // the file.
  EXPECT_EQ(events[1].second, Json({{"message", lines[1] + "\n" + lines[2]}, {"level", 2}}));
  // The page reads the members in this order.
  const auto texts = context.bus.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "{\"message\":" + Json(lines[0]).dump() + ",\"level\":3}");
}

TEST_F(LogFacilityTest, DropsTraceRecordsEverywhere) {
  ASSERT_TRUE(set_up());
  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  context.log(LogLevel::Trace, "helper", "native trace");
  // A page record at level 1 (trace) is still answered with null, but nothing is written anywhere.
  const Result<Reply> answer = call_write({{"level", 1}, {"message", "page trace"}});
  out.restore();

  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ(std::get<Json>(*answer), nullptr);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(read_file(log_path()), "");
  EXPECT_TRUE(context.bus.emitted().empty());
}

struct CallCase {
  const char* name;
  Json args;
  // target is empty for a call that must be refused; refusal is then text the error must contain.
  std::optional<std::string> target;  // none: refused
  std::string refusal;                // part of the refusal text
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class LogCallTest : public LogFacilityTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(LogCallTest, TurnsThePageCallIntoARecord) {
  const CallCase& c = GetParam();
  ASSERT_TRUE(set_up());
  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  const Result<Reply> answer = call_write(c.args);
  out.restore();

  // A refused call must leave all three outputs empty.
  if (!c.target) {
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.message(), StartsWith("invalid args `"));
    EXPECT_THAT(answer.message(), HasSubstr(c.refusal));
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(read_file(log_path()), "");
    EXPECT_TRUE(context.bus.emitted().empty());
    return;
  }
  ASSERT_TRUE(answer) << answer.message();
  EXPECT_EQ(std::get<Json>(*answer), nullptr);
  const std::string file = read_file(log_path());
  // The record's target and message must appear in the file in the form "[target] message".
  EXPECT_THAT(file,
              HasSubstr("][" + *c.target + "] " + c.args["message"].get<std::string>() + "\n"));
  EXPECT_EQ(out.text(), file);
  EXPECT_EQ(context.bus.emitted().size(), 1u);
}

// The location is appended to "webview" as the target, while file, line and keyValues do not
// change it. Levels outside 1 to 5, and levels given as text or fractions, are refused, as are a
// missing message, a negative line and non-text key values.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LogCallTest,
    ::testing::Values(
        CallCase{"WithoutLocation", {{"level", 3}, {"message", "hello"}}, "webview", ""},
        CallCase{"WithLocationAndExtras",
                 {{"level", 5},
                  {"message", "boom"},
                  {"location", "src/stores/files.ts:41:7"},
                  {"file", "src/stores/files.ts"},
                  {"line", 41},
                  {"keyValues", {{"id", "7"}}}},
                 "webview:src/stores/files.ts:41:7",
                 ""},
        CallCase{"LevelZero",
                 {{"level", 0}, {"message", "m"}},
                 std::nullopt,
                 "`level` for command `log:write`"},
        CallCase{"LevelSix",
                 {{"level", 6}, {"message", "m"}},
                 std::nullopt,
                 "`level` for command `log:write`"},
        CallCase{"LevelAsText",
                 {{"level", "3"}, {"message", "m"}},
                 std::nullopt,
                 "`level` for command `log:write`"},
        CallCase{"LevelWithFraction",
                 {{"level", 2.5}, {"message", "m"}},
                 std::nullopt,
                 "`level` for command `log:write`"},
        CallCase{"MissingMessage", {{"level", 3}}, std::nullopt, "`message`"},
        CallCase{
            "NegativeLine", {{"level", 3}, {"message", "m"}, {"line", -1}}, std::nullopt, "`line`"},
        CallCase{"KeyValueNotText",
                 {{"level", 3}, {"message", "m"}, {"keyValues", {{"n", 1}}}},
                 std::nullopt,
                 "`keyValues`"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bridge reads the page's arguments from JSON text, where a number without a sign is unsigned.
TEST_F(LogFacilityTest, ReadsTheLevelAsTheBridgeParsesIt) {
  ASSERT_TRUE(set_up());
  struct Case {
    const char* args;
    const char* refusal;  // nullptr: written at debug level
  };
  // Level 2 is written as DEBUG. -1 and the largest 64-bit unsigned value are refused, with the
  // value read quoted in the message.
  const Case cases[] = {
      {R"({"level":2,"message":"m"})", nullptr},
      {R"({"level":0,"message":"m"})", "found 0"},
      {R"({"level":6,"message":"m"})", "found 6"},
      {R"({"level":-1,"message":"m"})", "found -1"},
      {R"({"level":18446744073709551615,"message":"m"})", "found 18446744073709551615"},
  };
  // One redirection serves every case. Counting the file's lines before and after each call shows
  // that only accepted calls add a line.
  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto lines_before = split_lines(read_file(log_path())).size();
    const Result<Reply> answer = call_write(Json::parse(c.args));
    const auto lines = split_lines(read_file(log_path()));
    if (!c.refusal) {
      ASSERT_TRUE(answer) << answer.message();
      ASSERT_EQ(lines.size(), lines_before + 1);
      EXPECT_THAT(lines.back(), HasSubstr("[DEBUG][webview] m"));
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(
        answer.message(),
        "invalid args `level` for command `log:write`: expected a level number from 1 to 5, " +
            std::string(c.refusal));
    EXPECT_EQ(lines.size(), lines_before);
  }
}

TEST_F(LogFacilityTest, KeepsLinesWholeUnderConcurrentWriters) {
  ASSERT_TRUE(set_up());
  // 8 threads write 500 records each, with 200 bytes of padding so lines are long enough to show
  // any interleaving.
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  const std::string padding(200, 'p');

  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        context.log(LogLevel::Info, "worker",
                    "thread " + std::to_string(t) + " record " + std::to_string(i) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  out.restore();

  const std::regex layout(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[worker\] thread (\d) record (\d+) p{200})");
  // Both the file and standard output must hold every line whole, and each thread's records in the
  // order it wrote them.
  for (const std::string& text : {read_file(log_path()), out.text()}) {
    const auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kRecords));
    std::map<int, int> next_of_thread;
    for (const std::string& line : lines) {
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, layout)) << line;
      const int t = std::stoi(match[1]);
      EXPECT_EQ(std::stoi(match[2]), next_of_thread[t]++) << "thread " << t;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_of_thread[t], kRecords);
  }
  // With inline spawning, every event has arrived by the time the threads are joined.
  EXPECT_EQ(context.bus.emitted().size(), static_cast<std::size_t>(kThreads * kRecords));
}

TEST_F(LogFacilityTest, LogEventsArriveInTheOrderOfTheFile) {
  // Events are emitted from threads of their own, yet they must still arrive in the order of the
  // file.
  context.spawn_on_threads = true;
  ASSERT_TRUE(set_up());
  constexpr int kThreads = 4;
  constexpr int kRecords = 250;
  constexpr std::size_t kTotal = kThreads * kRecords;

  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        context.log(LogLevel::Info, "worker",
                    "thread " + std::to_string(t) + " record " + std::to_string(i));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  out.restore();
  // The spawned emits may still be running after the writers finish, so the test polls for up to
  // 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (context.bus.emitted().size() < kTotal && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const auto lines = split_lines(read_file(log_path()));
  const auto events = context.bus.emitted();
  ASSERT_EQ(lines.size(), kTotal);
  ASSERT_EQ(events.size(), kTotal);
  for (std::size_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(events[i].second["message"], lines[i]) << "event " << i << " is out of order";
  }
}

TEST_F(LogFacilityTest, ReportsAFailedStandardOutputAndStillWritesTheFile) {
  ASSERT_TRUE(set_up());
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);
  // SIGPIPE is ignored so the failed write returns an error instead of ending the process.
  const auto previous_handler = std::signal(SIGPIPE, SIG_IGN);
  {
    RedirectedStream err(STDERR_FILENO, temp.path() / "stderr");
    RedirectedStream out(STDOUT_FILENO, pipe_fds[1]);
    context.log(LogLevel::Warn, "helper", "to a closed pipe");
    out.restore();
    err.restore();

    const std::string line = split_lines(read_file(log_path())).at(0);
    EXPECT_THAT(line, testing::EndsWith("[WARN][helper] to a closed pipe"));
    // The report names the formatted line, the record as JSON (with null file and line and empty
    // keyValues) and the cause of the failure.
    EXPECT_EQ(
        err.text(),
        "Error performing logging.\n"
        "\tattempted to log: " +
            line +
            "\n"
            "\trecord: {\"level\":\"WARN\",\"target\":\"helper\",\"message\":\"to a closed pipe\","
            "\"file\":null,\"line\":null,\"keyValues\":{}}\n"
            "\tlogging error: failed to write standard output: Broken pipe (os error 32)\n");
  }
  std::signal(SIGPIPE, previous_handler);
  ::close(pipe_fds[1]);
  // The event is still emitted although standard output failed.
  EXPECT_EQ(context.bus.emitted().size(), 1u);
}

TEST_F(LogFacilityTest, ReportsFileFailuresAndRecoversWithTheNextRecord) {
  LogFacilityOptions options;
  // A 100-byte limit makes the 80-byte record below too long to append after the first line, which
  // forces a rotation.
  options.max_file_bytes = 100;
  ASSERT_TRUE(set_up(options));
  const std::string path = log_path().string();

  RedirectedStream err(STDERR_FILENO, temp.path() / "stderr");
  RedirectedStream out(STDOUT_FILENO, temp.path() / "stdout");
  context.log(LogLevel::Info, "helper", "first");
  // The open file goes away and a folder takes its name: the next rotation cannot delete it, and
  // the re-open after that cannot open it.
  fs::remove(log_path());
  fs::create_directory(log_path());
  // A file inside the folder means it cannot be deleted as a plain log file.
  write_file(log_path() / "inside", "x");
  context.log(LogLevel::Info, "helper", std::string(80, 'r'));
  context.log(LogLevel::Info, "helper", "while the folder is there");
  fs::remove_all(log_path());
  context.log(LogLevel::Info, "helper", "after recovery");
  out.restore();
  err.restore();

  // Standard output receives all four records, even though the file writes failed.
  const auto printed = split_lines(out.text());
  ASSERT_EQ(printed.size(), 4u);
  // Only the record written after recovery is in the file.
  EXPECT_EQ(read_file(log_path()), printed[3] + "\n");
  EXPECT_EQ(folder_entries(log_path().parent_path()), std::vector<std::string>{"helper.log"});

  const auto report = split_lines(err.text());
  // There are two reports of four lines each: one for the failed delete during rotation, and one
  // for the failed re-open.
  ASSERT_EQ(report.size(), 8u) << err.text();
  EXPECT_EQ(report[0], "Error performing logging.");
  EXPECT_EQ(report[1], "\tattempted to log: " + printed[1]);
  EXPECT_THAT(report[2], StartsWith("\trecord: {\"level\":\"INFO\",\"target\":\"helper\""));
  EXPECT_EQ(report[3], "\tlogging error: failed to delete log file " + path +
                           ": Is a directory (os error 21)");
  EXPECT_EQ(report[4], "Error performing logging.");
  EXPECT_EQ(report[5], "\tattempted to log: " + printed[2]);
  EXPECT_EQ(report[7],
            "\tlogging error: failed to open log file " + path + ": Is a directory (os error 21)");
}

TEST_F(LogFacilityTest, CreatesMissingParentsOfTheLogFolder) {
  const Status ready = set_up();
  ASSERT_TRUE(ready) << ready.message();
  // The log file already exists right after setup, before any record has been written.
  EXPECT_TRUE(fs::is_regular_file(log_path()));
}

TEST_F(LogFacilityTest, FailsSetUpWhenTheLogFolderCannotBeCreated) {
  write_file(temp.path() / "plain", "not a folder");
  LogFacilityOptions options;
  // The folder's parent is a plain file, so creating the folder fails.
  options.folder = temp.path() / "plain" / "logs";
  const Status ready = set_up(options);
  ASSERT_FALSE(ready);
  EXPECT_THAT(ready.message(),
              StartsWith("failed to create log folder " + options.folder->string() + ": "));
  EXPECT_THAT(ready.message(), testing::MatchesRegex(R"(.*\(os error [0-9]+\))"));
  // A setup that fails installs no logger.
  EXPECT_FALSE(context.logger);
}

TEST_F(LogFacilityTest, FailsSetUpWhenTheLogFileCannotBeOpened) {
  // A folder stands at the log file's path, so opening it fails with EISDIR, error 21 on Linux.
  fs::create_directories(log_path());
  const Status ready = set_up();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.message(),
            "failed to open log file " + log_path().string() + ": Is a directory (os error 21)");
  EXPECT_FALSE(context.logger);
}

}  // namespace
}  // namespace shell
