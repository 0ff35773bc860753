// Stalled HTTP transfers against the shell's real worker pool: however many requests wait on a
// server that never answers, file, store and other worker tasks still run.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/facilities/fs.hpp"
#include "shell/facilities/http.hpp"
#include "shell/facilities/store.hpp"
#include "support/answers.hpp"
#include "support/pooled_context.hpp"
#include "support/stalling_servers.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// One stalled request is sent per pool worker. If a fetch-send held a worker for its whole
// transfer, every worker would then be taken and the checks below would wait.
constexpr unsigned kWorkers = testing::kPoolWorkers;
using testing::PooledContext;
using SilentServer = testing::StallingServer;
using testing::Answers;

// HTTP to any URL, file calls below the test folder, every store call.
acl::PermissionTable permissions(const std::filesystem::path& root) {
  // Scope 1 is a URL pattern for the http commands and scope 2 a path pattern below the test
  // folder. The grants below refer to them by these indexes.
  acl::PermissionTable table;
  table.command_scopes[1].allow.push_back({acl::ScopeKind::Url, "http://*:**"});
  table.command_scopes[2].allow.push_back({acl::ScopeKind::Path, root.string() + "/**"});
  // Each grant is for the window labelled "main" and names one scope index. A command key may hold
  // several grants, hence the vector.
  auto grant = [&](const std::string& key, std::uint32_t scope) {
    acl::Grant entry;
    entry.windows = {"main"};
    entry.scope = scope;
    table.operations[key].push_back(entry);
  };
  // All three http commands share the URL scope, while fs:exists and the three store commands
  // share the path scope.
  for (const char* key : {"http:fetch", "http:fetch-send", "http:fetch-cancel"}) grant(key, 1);
  grant("fs:exists", 2);
  for (const char* key : {"store:load", "store:set", "store:save"}) grant(key, 2);
  return table;
}

class StalledTransfersTest : public ::testing::Test {
 protected:
  // The facilities are set up in the order http, fs, store. EXPECT is used rather than ASSERT
  // because a fatal assertion cannot be used in a constructor; a failure is reported and the test
  // still runs.
  StalledTransfersTest() {
    for (Facility* facility : {http_.get(), fs_.get(), store_.get()}) {
      Status ready = facility->setup(context_);
      EXPECT_TRUE(ready) << ready.message();
    }
  }
  // The server stops before the facilities shut down. In the shutdown test http_ has already been
  // shut down once, so its shutdown runs a second time here.
  ~StalledTransfersTest() override {
    server_.stop();
    for (Facility* facility : {http_.get(), fs_.get(), store_.get()}) facility->shutdown(context_);
  }

  // Sends one request to the silent server without waiting for its answer.
  Result<ResourceId> send_silent_request(const Responder& respond) {
    // fetch only creates the request and answers its id as JSON. The transfer itself starts with
    // fetch-send below.
    auto rid = context_.call(*http_, "fetch", {{"method", "GET"}, {"url", server_.url("/")}});
    if (!rid) return rid.error();
    ResourceId id = std::get<Json>(*rid).get<ResourceId>();
    // fetch-send is invoked directly instead of through context_.call so that it gets the caller's
    // responder and this method returns without waiting for an answer. Because of that, the scope
    // has to be authorized by hand first.
    auto scope = context_.acl().authorize("http:fetch-send", "main", true);
    if (!scope) return scope.error();
    http_->invoke(context_, Invocation{"http:fetch-send",
                                       "fetch-send",
                                       Payload{{{"rid", id}}, std::nullopt},
                                       {"main", true},
                                       std::move(scope).value(),
                                       respond});
    // The answer arrives later through `respond`. The id is returned so the test can cancel this
    // request.
    return id;
  }

  // Whether a task handed to the worker pool ran within `limit`.
  bool worker_task_runs(std::chrono::seconds limit) {
    // The flag and its lock are shared pointers so the task can still reach them if the wait below
    // times out and this frame has returned.
    auto ran = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    context_.spawn([ran, done] {
      std::lock_guard lock(ran->first);
      *done = true;
      ran->second.notify_all();
    });
    // The predicate form handles a task that finished before the wait began, as well as spurious
    // wakeups.
    std::unique_lock lock(ran->first);
    return ran->second.wait_for(lock, limit, [&] { return *done; });
  }

  // root_ is declared before context_ because context_'s initializer reads root_.path().
  TempDir root_;
  PooledContext context_{root_.path(), permissions(root_.path())};
  std::unique_ptr<Facility> http_ = make_http_facility();
  std::unique_ptr<Facility> fs_ = make_fs_facility();
  std::unique_ptr<Facility> store_ = make_store_facility();
  SilentServer server_;
};

TEST_F(StalledTransfersTest, OtherWorkStillRunsAndCancelEndsEveryStalledRequest) {
  auto sends = std::make_shared<Answers>();
  std::vector<ResourceId> requests;
  // Requests are sent one at a time; each returns at once, leaving its answer pending.
  for (unsigned i = 0; i < kWorkers; ++i) {
    auto rid = send_silent_request(sends->responder());
    ASSERT_TRUE(rid) << rid.message();
    requests.push_back(*rid);
  }
  // Waiting until the server holds kWorkers open connections makes every request truly in flight
  // before other work is tried.
  ASSERT_TRUE(server_.wait_for_connections(kWorkers, 30s));

  // A spawned task must run while all kWorkers requests stall.
  EXPECT_TRUE(worker_task_runs(10s)) << "a worker task waits behind the stalled requests";

  const std::filesystem::path present = root_.path() / "present.txt";
  // The file is written through a temporary stream, which closes and flushes before exists is
  // called.
  std::ofstream(present) << "here";
  auto exists = context_.call(*fs_, "exists", {{"path", present.string()}});
  ASSERT_TRUE(exists) << exists.message();
  EXPECT_EQ(std::get<Json>(*exists), true);

  // load answers a resource id, which set and save then use. save must leave settings.json in the
  // app data folder.
  auto store = context_.call(*store_, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(store) << store.message();
  const Json rid = std::get<Json>(*store);
  ASSERT_TRUE(context_.call(*store_, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}}));
  auto saved = context_.call(*store_, "save", {{"rid", rid}});
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_TRUE(std::filesystem::exists(context_.folders().app_data / "settings.json"));

  // No responder has been called yet, so no request ended on its own while the other work ran.
  EXPECT_TRUE(sends->answers().empty()) << "the server has not answered";
  for (ResourceId id : requests) {
    auto canceled = context_.call(*http_, "fetch-cancel", {{"rid", id}});
    ASSERT_TRUE(canceled) << canceled.message();
  }
  // Each cancel must produce exactly one answer on its send's responder, kWorkers in all.
  ASSERT_TRUE(sends->wait_for(kWorkers, 10s));
  for (const std::string& answer : sends->answers()) EXPECT_EQ(answer, "request canceled");
}

TEST_F(StalledTransfersTest, ShutdownAnswersEveryStalledRequestAsCanceled) {
  auto sends = std::make_shared<Answers>();
  for (unsigned i = 0; i < kWorkers; ++i) ASSERT_TRUE(send_silent_request(sends->responder()));
  ASSERT_TRUE(server_.wait_for_connections(kWorkers, 30s));

  // Only the http facility shuts down, while all its requests still stall.
  http_->shutdown(context_);
  ASSERT_TRUE(sends->wait_for(kWorkers, 10s));
  for (const std::string& answer : sends->answers()) EXPECT_EQ(answer, "request canceled");

  // A request sent after shutdown ends at once.
  auto late = std::make_shared<Answers>();
  // After shutdown, fetch still hands out an id, but fetch-send answers at once with the canceled
  // error.
  ASSERT_TRUE(send_silent_request(late->responder()));
  ASSERT_TRUE(late->wait_for(1, 10s));
  EXPECT_EQ(late->answers(), std::vector<std::string>{"request canceled"});
}

}  // namespace
}  // namespace shell
