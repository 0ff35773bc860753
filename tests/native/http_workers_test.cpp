// Stalled HTTP transfers against the shell's real worker pool: however many requests wait on a
// server that never answers, file, store and other worker tasks still run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/worker_pool.hpp"
#include "shell/facilities/fs.hpp"
#include "shell/facilities/http.hpp"
#include "shell/facilities/store.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// As many workers as the shell starts on an eight-core machine.
constexpr unsigned kWorkers = 8;

// Accepts connections on 127.0.0.1 and never answers them. Stops by itself after a minute at
// the latest, closing every connection it holds.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback interface";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~SilentServer() { stop(); }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Whether `count` connections were accepted before `limit` passed.
  bool wait_for_connections(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_.size() >= count; });
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!stopping() && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) continue;
      int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::lock_guard lock(mutex_);
      accepted_.push_back(connection);
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    for (int connection : accepted_) ::close(connection);
    ::close(listener_);
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> accepted_;
  bool stopping_ = false;
};

// The test context with the shell's worker pool in place of a thread per task.
class PooledContext final : public testing::FakeContext {
 public:
  using FakeContext::FakeContext;
  ~PooledContext() override { pool_.stop(); }
  void spawn(std::function<void()> task) override { pool_.spawn(std::move(task)); }

 private:
  WorkerPool pool_{kWorkers};
};

// HTTP to any URL, file calls below the test folder, every store call.
acl::PermissionTable permissions(const std::filesystem::path& root) {
  acl::PermissionTable table;
  table.command_scopes[1].allow.push_back({acl::ScopeKind::Url, "http://*:**"});
  table.command_scopes[2].allow.push_back({acl::ScopeKind::Path, root.string() + "/**"});
  auto grant = [&](const std::string& key, std::uint32_t scope) {
    acl::Grant entry;
    entry.windows = {"main"};
    entry.scope = scope;
    table.operations[key].push_back(entry);
  };
  for (const char* key : {"http:fetch", "http:fetch-send", "http:fetch-cancel"}) grant(key, 1);
  grant("fs:exists", 2);
  for (const char* key : {"store:load", "store:set", "store:save"}) grant(key, 2);
  return table;
}

// Collects the answers of calls sent without waiting; its responders keep it alive.
class Answers : public std::enable_shared_from_this<Answers> {
 public:
  Responder responder() {
    return Responder([self = shared_from_this()](Result<Reply> reply) {
      std::lock_guard lock(self->mutex_);
      self->answers_.push_back(reply ? std::string("answered") : reply.message());
      self->changed_.notify_all();
    });
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
  }
  std::vector<std::string> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> answers_;
};

class StalledTransfersTest : public ::testing::Test {
 protected:
  StalledTransfersTest() {
    for (Facility* facility : {http_.get(), fs_.get(), store_.get()}) {
      Status ready = facility->setup(context_);
      EXPECT_TRUE(ready) << ready.message();
    }
  }
  ~StalledTransfersTest() override {
    server_.stop();
    for (Facility* facility : {http_.get(), fs_.get(), store_.get()}) facility->shutdown(context_);
  }

  // Sends one request to the silent server without waiting for its answer.
  Result<ResourceId> send_silent_request(const Responder& respond) {
    auto rid = context_.call(*http_, "fetch", {{"method", "GET"}, {"url", server_.url("/")}});
    if (!rid) return rid.error();
    ResourceId id = std::get<Json>(*rid).get<ResourceId>();
    auto scope = context_.acl().authorize("http:fetch-send", "main", true);
    if (!scope) return scope.error();
    http_->invoke(context_, Invocation{"http:fetch-send",
                                       "fetch-send",
                                       Payload{{{"rid", id}}, std::nullopt},
                                       {"main", true},
                                       std::move(scope).value(),
                                       respond});
    return id;
  }

  // Whether a task handed to the worker pool ran within `limit`.
  bool worker_task_runs(std::chrono::seconds limit) {
    auto ran = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    context_.spawn([ran, done] {
      std::lock_guard lock(ran->first);
      *done = true;
      ran->second.notify_all();
    });
    std::unique_lock lock(ran->first);
    return ran->second.wait_for(lock, limit, [&] { return *done; });
  }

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
  for (unsigned i = 0; i < kWorkers; ++i) {
    auto rid = send_silent_request(sends->responder());
    ASSERT_TRUE(rid) << rid.message();
    requests.push_back(*rid);
  }
  ASSERT_TRUE(server_.wait_for_connections(kWorkers, 30s));

  EXPECT_TRUE(worker_task_runs(10s)) << "a worker task waits behind the stalled requests";

  const std::filesystem::path present = root_.path() / "present.txt";
  std::ofstream(present) << "here";
  auto exists = context_.call(*fs_, "exists", {{"path", present.string()}});
  ASSERT_TRUE(exists) << exists.message();
  EXPECT_EQ(std::get<Json>(*exists), true);

  auto store = context_.call(*store_, "load", {{"path", "settings.json"}});
  ASSERT_TRUE(store) << store.message();
  const Json rid = std::get<Json>(*store);
  ASSERT_TRUE(context_.call(*store_, "set", {{"rid", rid}, {"key", "k"}, {"value", 1}}));
  auto saved = context_.call(*store_, "save", {{"rid", rid}});
  ASSERT_TRUE(saved) << saved.message();
  EXPECT_TRUE(std::filesystem::exists(context_.folders().app_data / "settings.json"));

  EXPECT_TRUE(sends->answers().empty()) << "the server has not answered";
  for (ResourceId id : requests) {
    auto canceled = context_.call(*http_, "fetch-cancel", {{"rid", id}});
    ASSERT_TRUE(canceled) << canceled.message();
  }
  ASSERT_TRUE(sends->wait_for(kWorkers, 10s));
  for (const std::string& answer : sends->answers()) EXPECT_EQ(answer, "request canceled");
}

TEST_F(StalledTransfersTest, ShutdownAnswersEveryStalledRequestAsCanceled) {
  auto sends = std::make_shared<Answers>();
  for (unsigned i = 0; i < kWorkers; ++i) ASSERT_TRUE(send_silent_request(sends->responder()));
  ASSERT_TRUE(server_.wait_for_connections(kWorkers, 30s));

  http_->shutdown(context_);
  ASSERT_TRUE(sends->wait_for(kWorkers, 10s));
  for (const std::string& answer : sends->answers()) EXPECT_EQ(answer, "request canceled");

  // A request sent after shutdown ends at once.
  auto late = std::make_shared<Answers>();
  ASSERT_TRUE(send_silent_request(late->responder()));
  ASSERT_TRUE(late->wait_for(1, 10s));
  EXPECT_EQ(late->answers(), std::vector<std::string>{"request canceled"});
}

}  // namespace
}  // namespace shell
