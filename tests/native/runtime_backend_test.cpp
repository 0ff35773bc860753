// The runtime on a backend of the test's own, without GTK: what a port would have to provide is
// the Backend interface, and the runtime's page bookkeeping works the same on it.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "facilities/single_instance/running_copy.hpp"
#include "isolation/isolation_crypto.hpp"
#include "runtime/runtime.hpp"
#include "shell/facilities/single_instance.hpp"
#include "support/fake_context.hpp"

namespace {

using shell::Bytes;
using shell::Json;

// Queues posted work until the test runs it; shows one window, "main", with the program's page.
class FakeBackend final : public shell::Backend {
 public:
  explicit FakeBackend(shell::StandardFolders folders) : folders_(std::move(folders)) {}

  void run_posted() {
    while (!posted.empty()) {
      auto task = std::move(posted.front());
      posted.pop_front();
      task();
    }
  }

  std::deque<std::function<void()>> posted;
  std::vector<std::string> scripts;  // evaluated in "main"
  std::vector<std::string> reloads;
  std::vector<std::string> init_scripts;
  std::function<shell::Status()> on_start_program;

  // Backend
  shell::Status start(shell::BackendEvents&) override { return {}; }
  void run_loop() override {}
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  shell::Status create_window(const shell::WindowConfig&) override { return {}; }
  void destroy_window(const std::string&) override {}
  void reload(const std::string& label) override { reloads.push_back(label); }
  void evaluate_script(const std::string&, const std::string& script) override {
    scripts.push_back(script);
  }
  std::optional<std::string> page_url(const std::string&) const override {
    return "app://localhost/";
  }
  const std::string& executable() const override { return executable_; }
  shell::Status start_program(const std::string&, const std::vector<std::string>&) override {
    return on_start_program ? on_start_program() : shell::Status{};
  }

  // Platform
  const shell::StandardFolders& folders() const override { return folders_; }
  void add_init_script(std::string source) override { init_scripts.push_back(std::move(source)); }
  void message_dialog(const std::string&, shell::MessageDialogOptions,
                      std::function<void(std::string)>) override {}
  void open_dialog(const std::string&, shell::OpenDialogOptions,
                   std::function<void(std::optional<std::vector<std::string>>)>) override {}
  shell::Status open_path(const std::string&, const std::optional<std::string>&) override {
    return {};
  }
  shell::Status open_url(const std::string&, const std::optional<std::string>&) override {
    return {};
  }
  shell::Status reveal_items(const std::vector<std::string>&) override { return {}; }
  shell::Result<std::unique_ptr<shell::FolderWatch>> watch_folder(
      const std::filesystem::path&, std::function<void(shell::WatchEvent)>) override {
    return shell::make_error("no watches here");
  }
  shell::Status window_show(const std::string&) override { return {}; }
  shell::Status window_hide(const std::string&) override { return {}; }
  shell::Status window_focus(const std::string&) override { return {}; }
  shell::Status window_unminimize(const std::string&) override { return {}; }
  shell::Result<shell::WindowInfo> window_info(const std::string&) override {
    return shell::WindowInfo{};
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }

 private:
  shell::StandardFolders folders_;
  std::string executable_ = "/usr/bin/tolva-helper";
};

// Answers `count` bytes.
class BytesFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "bytes"; }
  void invoke(shell::Context&, shell::Invocation call) override {
    call.respond.resolve_bytes(Bytes(call.payload.args.value("count", 0u), 9));
  }
};

// Byte answers up to 64 KiB travel in the reply; larger ones are parked.
constexpr std::size_t kInlineLimit = 64 * 1024;
constexpr std::size_t kParkedCount = kInlineLimit + 1;

// A runtime with `parts` on a fake backend with its folders below `root`, built.
struct BuiltRuntime {
  FakeBackend* backend = nullptr;
  std::unique_ptr<shell::Runtime> runtime;
};

BuiltRuntime build_runtime(const std::filesystem::path& root, shell::RuntimeParts parts,
                           shell::acl::PermissionTable permissions = {}) {
  auto backend = std::make_unique<FakeBackend>(shell::testing::FakeContext::folders_for(root));
  BuiltRuntime built{backend.get(), nullptr};
  shell::Config config;
  config.isolation.scheme = "isolation-test";
  config.isolation.key = *shell::generate_isolation_key();
  config.permissions = std::move(permissions);
  built.runtime =
      std::make_unique<shell::Runtime>(std::move(config), std::move(parts), std::move(backend));
  shell::Status status = built.runtime->build();
  EXPECT_TRUE(status.ok()) << status.message();
  return built;
}

class RuntimeOnAFakeBackend : public ::testing::Test {
 protected:
  RuntimeOnAFakeBackend() {
    shell::RuntimeParts parts;
    parts.facilities.push_back(std::make_unique<BytesFacility>());
    auto built =
        build_runtime(temp.path(), std::move(parts), shell::testing::grant_all({"bytes:some"}));
    backend = built.backend;
    runtime = std::move(built.runtime);
    runtime->backend_events().page_load_committed("main");
  }

  // Calls bytes:some as a script message and answers the reply text.
  std::string call_for_bytes(std::uint64_t counter, std::size_t count = kParkedCount) {
    const std::string args = R"({"count": )" + std::to_string(count) + "}";
    auto sealed = shell::seal_message(runtime->config().isolation.key, {"bytes:some", "json"},
                                      counter, Bytes(12, 1), Bytes(args.begin(), args.end()));
    std::optional<std::string> reply;
    runtime->backend_events().script_message("main",
                                             {"bytes:some", "json", std::move(sealed).value()},
                                             [&](std::string text) { reply = std::move(text); });
    backend->run_posted();
    return reply.value_or("(no reply)");
  }

  shell::SchemeResponse fetch(const std::string& path) {
    std::optional<shell::SchemeResponse> response;
    runtime->backend_events().app_request(
        {"main", path, "GET"}, [&](shell::SchemeResponse r) { response = std::move(r); });
    backend->run_posted();
    return response.value_or(shell::SchemeResponse{0});
  }

  shell::testing::TempDir temp;
  FakeBackend* backend = nullptr;
  std::unique_ptr<shell::Runtime> runtime;
};

TEST_F(RuntimeOnAFakeBackend, ParkedBytesAreFetchedOnceByTheirTicket) {
  Json reply = Json::parse(call_for_bytes(1));
  ASSERT_TRUE(reply.contains("ticket")) << reply;
  const std::string path = "/.shell/result/" + reply["ticket"].get<std::string>();
  shell::SchemeResponse first = fetch(path);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, Bytes(kParkedCount, 9));
  EXPECT_EQ(fetch(path).status, 404u) << "a ticket is good for one fetch";
}

TEST_F(RuntimeOnAFakeBackend, SmallByteAnswersTravelInTheReplyAsBase64) {
  // 65,536 bytes = 21,845 whole groups of three, then one byte.
  std::string largest;
  for (std::size_t i = 0; i < kInlineLimit / 3; ++i) largest += "CQkJ";
  largest += "CQ==";
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {1, "CQ=="}, {2, "CQk="}, {3, "CQkJ"}, {kInlineLimit, largest}};
  std::uint64_t counter = 0;
  for (const auto& [count, base64] : cases) {
    Json reply = Json::parse(call_for_bytes(++counter, count));
    ASSERT_TRUE(reply.contains("bytes")) << count << ": " << reply;
    EXPECT_EQ(reply["bytes"], base64) << count;
  }
}

TEST_F(RuntimeOnAFakeBackend, ANewPageLoadDropsWhatWasParkedForTheOldOne) {
  Json reply = Json::parse(call_for_bytes(1));
  ASSERT_TRUE(reply.contains("ticket")) << reply;
  runtime->backend_events().page_load_committed("main");
  EXPECT_EQ(fetch("/.shell/result/" + reply["ticket"].get<std::string>()).status, 404u);
  // The new load numbers its sealed messages from 1 again.
  EXPECT_TRUE(Json::parse(call_for_bytes(1)).contains("ticket"));
}

class RecordingLogger final : public shell::Logger {
 public:
  void write(const shell::LogRecord& record) override { records.push_back(record); }
  std::vector<shell::LogRecord> records;
};

TEST_F(RuntimeOnAFakeBackend, AnEndedRendererIsReportedAndItsPageLoadedAgain) {
  auto logger = std::make_shared<RecordingLogger>();
  runtime->set_logger(logger);
  runtime->backend_events().renderer_ended("main", "it crashed");
  EXPECT_EQ(backend->reloads, std::vector<std::string>{"main"});
  ASSERT_EQ(logger->records.size(), 1u);
  EXPECT_EQ(logger->records[0].level, shell::LogLevel::Error);
  EXPECT_EQ(logger->records[0].message,
            "the web process of window main ended (it crashed); loading its page again");
}

// A setup step that fails (the tray could not be made, say) ends the program once the loop runs.
TEST(RuntimeSetupStep, AFailureEndsTheProgramWith101AndTheSetupHooksPrefix) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell::testing::TempDir temp;
  shell::RuntimeParts parts;
  parts.setup = [](shell::Context&) -> shell::Status {
    return shell::make_error("failed to create the tray icon");
  };
  auto built = build_runtime(temp.path(), std::move(parts));
  EXPECT_EXIT(built.runtime->backend_events().loop_ready(), ::testing::ExitedWithCode(101),
              "^Failed to setup app: error encountered during setup hook: failed to create the "
              "tray icon\n$");
}

// A restart lets go of the single-instance socket before it starts the new copy, which would
// otherwise hand its own launch over to this copy and end; when the new copy cannot be started,
// this one listens again.
class RuntimeRestart : public ::testing::Test {
 protected:
  RuntimeRestart() {
    shell::SingleInstanceOptions guard;
    guard.identifier = "com.example.restart";
    guard.folder = temp.path();
    guard.own_folder = temp.path() / "own";
    shell::RuntimeParts parts;
    parts.facilities.push_back(shell::make_single_instance_facility(std::move(guard)));
    auto built = build_runtime(temp.path(), std::move(parts));
    backend = built.backend;
    runtime = std::move(built.runtime);
  }

  std::filesystem::path socket() const {
    return temp.path() / shell::single_instance_socket_name("com.example.restart");
  }
  bool a_later_copy_finds_this_one() const {
    return shell::single_instance::probe_running_copy(socket()).outcome ==
           shell::single_instance::Probe::Outcome::Connected;
  }

  shell::testing::TempDir temp;
  FakeBackend* backend = nullptr;
  std::unique_ptr<shell::Runtime> runtime;
};

TEST_F(RuntimeRestart, TheNewCopyStartsWithTheSocketGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(a_later_copy_finds_this_one());
  backend->on_start_program = [this] {
    std::fprintf(stderr, a_later_copy_finds_this_one() || std::filesystem::exists(socket())
                             ? "the old copy still listens\n"
                             : "the socket is gone\n");
    return shell::Status{};
  };
  EXPECT_EXIT((void)runtime->restart(), ::testing::ExitedWithCode(0), "^the socket is gone\n$");
}

TEST_F(RuntimeRestart, ACopyThatCannotStartLeavesThisOneListening) {
  bool found_at_start = true;
  backend->on_start_program = [&] {
    found_at_start = a_later_copy_finds_this_one();
    return shell::Status(shell::make_error("No such file or directory (os error 2)"));
  };
  shell::Status restarted = runtime->restart();
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.message(),
            "failed to restart /usr/bin/tolva-helper: No such file or directory (os error 2)");
  EXPECT_FALSE(found_at_start);
  EXPECT_TRUE(a_later_copy_finds_this_one());
}

}  // namespace
