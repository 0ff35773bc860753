// GLib, GTK and WebKit messages of the real shell: before the logging facility has installed its
// logger they go to standard error, a fatal one included; afterwards they go to the logger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "support/fake_context.hpp"
#include "support/live_shell.hpp"

namespace {

class RecordingLogger final : public shell::Logger {
 public:
  void write(const shell::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(record.message);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// What `write` put on standard error.
template <class Write>
std::string standard_error_of(Write write) {
  shell::testing::TempDir temp;
  const auto path = temp.path() / "stderr";
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, STDERR_FILENO);
  close(file);
  write();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GlibMessagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No logging facility: the shell runs without a logger, as before that facility's set-up.
    auto started = shell::testing::LiveShell::start(shell::Builder{}, [](shell::Config&) {});
    ASSERT_TRUE(started.ok()) << started.message();
    live = std::move(started).value().release();
  }
  void SetUp() override { ASSERT_NE(live, nullptr); }

  static shell::testing::LiveShell* live;
};

shell::testing::LiveShell* GlibMessagesTest::live = nullptr;

TEST_F(GlibMessagesTest, AMessageBeforeTheLoggerGoesToStandardError) {
  const std::string written =
      standard_error_of([] { g_warning("an early warning, number %d", 7); });
  EXPECT_NE(written.find("an early warning, number 7"), std::string::npos) << written;
}

TEST_F(GlibMessagesTest, AFatalMessageBeforeTheLoggerIsWrittenBeforeTheEnd) {
  EXPECT_DEATH(g_error("a fatal message before the logger"), "a fatal message before the logger");
}

TEST_F(GlibMessagesTest, OnceTheLoggerIsThereMessagesGoToIt) {
  auto logger = std::make_shared<RecordingLogger>();
  live->shell().set_logger(logger);
  const std::string written = standard_error_of([] { g_warning("a later warning"); });
  live->shell().set_logger(nullptr);
  EXPECT_EQ(written.find("a later warning"), std::string::npos) << written;
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"a later warning"});
}

}  // namespace
