// The runtime's bookkeeping without a web view: calls nobody answers or whose work throws are
// rejected, arguments are checked before they are parsed, and what a page load opened (handles,
// listeners, channels) is told apart from what later loads open.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "bridge/dispatcher.hpp"
#include "bridge/event_bus.hpp"
#include "bridge/resource_table.hpp"
#include "isolation/replay_window.hpp"
#include "runtime/page_loads.hpp"
#include "runtime/worker_pool.hpp"
#include "support/fake_context.hpp"

namespace {

using shell::Json;
using shell::PageLoadId;
using shell::Reply;
using shell::Responder;
using shell::Result;
using shell::ServingPage;

// A sink that keeps every answer it is given.
struct Answers {
  std::mutex mutex;
  std::vector<Result<Reply>> given;

  Responder responder() {
    return Responder([this](Result<Reply> reply) {
      std::lock_guard lock(mutex);
      given.push_back(std::move(reply));
    });
  }
  bool wait_for(std::size_t count) {
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (given.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  std::vector<std::string> rejections() {
    std::lock_guard lock(mutex);
    std::vector<std::string> texts;
    for (const auto& answer : given) texts.push_back(answer.ok() ? "(answered)" : answer.message());
    return texts;
  }
};

TEST(Responder, ACallNobodyAnswersIsRejectedWhenItsLastCopyGoes) {
  Answers answers;
  {
    Responder respond = answers.responder();
    Responder copy = respond;
    { Responder another = copy; }
    EXPECT_TRUE(answers.rejections().empty()) << "copies are still alive";
  }
  EXPECT_EQ(answers.rejections(), std::vector<std::string>{std::string(shell::kUnansweredCall)});
}

TEST(Responder, AnAnsweredCallIsNotRejectedAfterwards) {
  Answers answers;
  answers.responder().resolve(1);
  EXPECT_EQ(answers.rejections(), std::vector<std::string>{"(answered)"});
}

TEST(Responder, ATaskTheWorkerPoolDropsRejectsItsCall) {
  Answers answers;
  shell::WorkerPool pool(2);
  pool.stop();
  pool.spawn([respond = answers.responder()] { respond.resolve(1); });
  EXPECT_EQ(answers.rejections(), std::vector<std::string>{std::string(shell::kUnansweredCall)});
}

TEST(PageLoads, EveryLoadGetsANumberNeverUsedBefore) {
  shell::PageLoads loads;
  EXPECT_EQ(loads.current("main"), 0u);
  EXPECT_EQ(loads.begin("main"), 0u) << "no load ended yet";
  const PageLoadId first = loads.current("main");
  EXPECT_EQ(loads.begin("other"), 0u);
  EXPECT_EQ(loads.begin("main"), first);
  const PageLoadId second = loads.current("main");
  EXPECT_NE(second, first);
  EXPECT_NE(second, loads.current("other"));
  EXPECT_TRUE(loads.is_current("main", second));
  EXPECT_FALSE(loads.is_current("main", first));
  EXPECT_EQ(loads.end("main"), second);
  EXPECT_FALSE(loads.is_current("main", second));
}

class Handle final : public shell::Resource {
 public:
  explicit Handle(std::atomic<int>& closed) : closed_(closed) {}
  void close() override { ++closed_; }

 private:
  std::atomic<int>& closed_;
};

TEST(PageLoads, AnEndedLoadClosesTheHandlesItOpenedAndNoOthers) {
  shell::LockedResourceTable table;
  std::atomic<int> ended{0}, kept{0};
  shell::ResourceId in_call = 0, from_worker = 0, later = 0, native = 0;
  {
    ServingPage serving(5);
    in_call = table.add(std::make_shared<Handle>(ended));
    // Work the call spawned opens on another thread, still for the same page.
    std::thread worker(shell::carry_serving_page(
        [&] { from_worker = table.add(std::make_shared<Handle>(ended)); }));
    worker.join();
  }
  {
    ServingPage serving(6);
    later = table.add(std::make_shared<Handle>(kept));
  }
  native = table.add(std::make_shared<Handle>(kept));

  table.close_page_load(5);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(table.get(in_call), nullptr);
  EXPECT_EQ(table.get(from_worker), nullptr);
  EXPECT_NE(table.get(later), nullptr);
  EXPECT_NE(table.get(native), nullptr);
}

TEST(PageLoads, AnEndedLoadTakesItsPageListenersAlongAndNoOthers) {
  shell::RoutingEventBus bus;
  std::vector<std::string> delivered;
  auto page_listener = [&](PageLoadId load, const char* name) {
    bus.listen_page("test://event", "main",
                    shell::Channel(1, "main", load,
                                   [&delivered, name](std::string) { delivered.push_back(name); }));
  };
  page_listener(5, "ended");
  page_listener(6, "current");
  bus.listen_native("test://event", [&](const Json&) { delivered.push_back("native"); });

  bus.remove_page_load(5);
  bus.emit("test://event", 1);
  EXPECT_EQ(delivered, (std::vector<std::string>{"current", "native"}));
}

TEST(PageLoads, AChannelFromThePageCarriesTheCallersLoad) {
  shell::testing::TempDir temp;
  shell::testing::FakeContext context(temp.path());
  auto channel = shell::Channel::from_arg("__CHANNEL__:42", {"main", true, 9}, context);
  ASSERT_TRUE(channel.ok()) << channel.message();
  EXPECT_EQ(channel->page_load(), 9u);
  channel->send(Json{{"n", 1}});
  auto messages = context.channel_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].page_load, 9u);
  EXPECT_EQ(messages[0].id, 42u);
  EXPECT_EQ(messages[0].message, Json({{"n", 1}}));
}

TEST(WorkerPool, ATaskThatThrowsRejectsItsCallAndTheOthersCarryOn) {
  Answers answers;
  shell::WorkerPool pool(1);
  pool.spawn([respond = answers.responder()] {
    throw std::runtime_error("out of room");
    respond.resolve(1);
  });
  pool.spawn([respond = answers.responder()] { throw 42; });
  pool.spawn([respond = answers.responder()] { respond.resolve(2); });
  ASSERT_TRUE(answers.wait_for(3));
  EXPECT_EQ(answers.rejections(),
            (std::vector<std::string>{"the call failed: out of room",
                                      "the call failed: unknown exception", "(answered)"}));
}

// Throws from its only operation.
class ThrowingFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "boom"; }
  void invoke(shell::Context&, shell::Invocation) override { throw std::bad_alloc(); }
};

TEST(Dispatcher, AFacilityThatThrowsRejectsTheCall) {
  shell::testing::TempDir temp;
  shell::testing::FakeContext context(temp.path(), shell::testing::grant_all({"boom:now"}));
  auto key = shell::generate_isolation_key();
  ASSERT_TRUE(key.ok());
  ThrowingFacility facility;
  shell::Dispatcher dispatcher(context, *key);
  dispatcher.add_facility(facility);
  const std::string args = "{}";
  auto sealed = shell::seal_message(*key, {"boom:now", "json"}, 1, shell::Bytes(12, 7),
                                    shell::Bytes(args.begin(), args.end()));
  ASSERT_TRUE(sealed.ok());

  Answers answers;
  dispatcher.dispatch({"boom:now", {"main", true, 1}, "json", std::move(sealed).value()},
                      answers.responder());
  EXPECT_EQ(answers.rejections(), std::vector<std::string>{"the call failed: std::bad_alloc"});
}

shell::Bytes nested(std::size_t depth, std::string inner = "1") {
  std::string text =
      "{\"v\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
  return {text.begin(), text.end()};
}

shell::Bytes with_body(const shell::Bytes& args) {
  shell::Bytes out;
  out.reserve(4 + args.size() + 1);
  const auto length = static_cast<std::uint32_t>(args.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), args.begin(), args.end());
  out.push_back(0xff);
  return out;
}

TEST(DecodePayload, RefusesArgumentsNestedDeeperThan256Levels) {
  const std::string refused = "invalid bridge message: arguments are nested deeper than 256 levels";
  struct Case {
    const char* name;
    const char* type;
    shell::Bytes body;
    const char* error;  // nullptr: decoded
  } cases[] = {
      {"256 levels", "json", nested(256), nullptr},
      {"257 levels", "json", nested(257), refused.c_str()},
      {"100,000 levels", "json", nested(100000), refused.c_str()},
      {"257 levels beside a body", "bytes", with_body(nested(257)), refused.c_str()},
      {"brackets inside a string", "json", nested(2, "\"{{{{\\\"" + std::string(300, '[') + "\""),
       nullptr},
  };
  for (auto& c : cases) {
    auto decoded = shell::decode_payload(c.type, c.body);
    if (c.error) {
      ASSERT_FALSE(decoded.ok()) << c.name;
      EXPECT_EQ(decoded.message(), c.error) << c.name;
    } else {
      EXPECT_TRUE(decoded.ok()) << c.name << ": " << decoded.message();
    }
  }
}

TEST(ReplayWindow, TakesEachCounterOnceAndToleratesOvertakingWithinTheWindow) {
  shell::ReplayWindow window;
  constexpr std::uint64_t kSize = shell::ReplayWindow::kSize;
  struct Step {
    std::uint64_t counter;
    bool accepted;
    const char* why;
  } steps[] = {
      {0, false, "0 is never issued"},
      {1, true, "first use"},
      {1, false, "posted again"},
      {3, true, "3 overtakes 2"},
      {2, true, "2 arrives late, still unused"},
      {2, false, "2 posted again"},
      {3, false, "3 posted again"},
      {kSize + 2, true, "moves the window past 2"},
      {4, true, "still inside the window, unused"},
      {2, false, "now too far behind"},
      {5 * kSize, true, "a jump clears the window"},
      {4 * kSize + 1, true, "the oldest counter the window still holds"},
      {4 * kSize, false, "just outside it"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(window.accept(step.counter), step.accepted) << step.counter << ": " << step.why;
  }
}

}  // namespace
