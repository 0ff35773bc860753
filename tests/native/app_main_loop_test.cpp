// Work handed to the main loop of the real shell: it always runs there, queued, whichever thread
// hands it over and whether or not the loop is being iterated; a task that throws fails only its
// own call.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "support/live_shell.hpp"

namespace {

class MainLoopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = shell::testing::LiveShell::start(shell::Builder{}, [](shell::Config&) {});
    ASSERT_TRUE(started.ok()) << started.message();
    live = std::move(started).value().release();
  }
  void SetUp() override { ASSERT_NE(live, nullptr); }

  static shell::testing::LiveShell* live;
};

shell::testing::LiveShell* MainLoopTest::live = nullptr;

TEST_F(MainLoopTest, WorkFromAWorkerRunsOnTheMainThreadWhileNoOneIteratesTheLoop) {
  const auto main_thread = std::this_thread::get_id();
  std::optional<std::thread::id> ran_on;
  std::thread worker(
      [&] { live->shell().run_on_main([&] { ran_on = std::this_thread::get_id(); }); });
  worker.join();
  EXPECT_FALSE(ran_on.has_value()) << "ran before the loop was iterated";
  ASSERT_TRUE(live->spin_until([&] { return ran_on.has_value(); }));
  EXPECT_EQ(*ran_on, main_thread);
}

TEST_F(MainLoopTest, WorkFromTheMainThreadIsQueuedToo) {
  bool ran = false;
  live->shell().run_on_main([&] { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(live->spin_until([&] { return ran; }));
}

TEST_F(MainLoopTest, ATaskThatThrowsRejectsItsCallAndTheLoopGoesOn) {
  std::optional<shell::Result<shell::Reply>> answer;
  shell::Responder respond(
      [&](shell::Result<shell::Reply> reply) { answer.emplace(std::move(reply)); });
  live->shell().run_on_main([respond] {
    throw std::runtime_error("no room for it");
    respond.resolve(1);
  });
  respond = {};
  ASSERT_TRUE(live->spin_until([&] { return answer.has_value(); }));
  ASSERT_FALSE(answer->ok());
  EXPECT_EQ(answer->message(), "the call failed: no room for it");

  auto still = live->eval("return 1 + 1;");
  ASSERT_TRUE(still.ok()) << still.message();
  EXPECT_EQ(*still, "2");
}

}  // namespace
