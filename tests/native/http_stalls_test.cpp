// Transfers of the HTTP facility that stall: each fails once it moves no byte for the stall limit
// (shortened here), with the facility's error text and libcurl's cause, while one that keeps
// moving finishes however long it takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/facilities/http.hpp"
#include "support/fake_context.hpp"
#include "support/stalling_servers.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeContext;
using ::testing::HasSubstr;
using testing::StallingServer;
using ::testing::StartsWith;
using testing::TempDir;
using testing::UnansweredConnects;

constexpr std::chrono::seconds kLimit{1};

acl::PermissionTable http_permissions() {
  acl::ScopeLists scope;
  scope.allow.push_back({acl::ScopeKind::Url, "http://*:**"});
  return testing::grant_all({"http:fetch", "http:fetch-send", "http:fetch-read-body"}, scope);
}

class HttpStallTest : public ::testing::Test {
 protected:
  explicit HttpStallTest(std::chrono::seconds limit = kLimit) : http_(make_http_facility({limit})) {
    Status ready = http_->setup(context_);
    EXPECT_TRUE(ready) << ready.message();
  }
  ~HttpStallTest() override { http_->shutdown(context_); }

  // The body of one request, as the page's fetch reads it.
  Result<std::string> fetch(const std::string& method, const std::string& url,
                            std::optional<Bytes> body = std::nullopt) {
    auto rid = context_.call(*http_, "fetch", {{"method", method}, {"url", url}}, std::move(body));
    if (!rid) return rid.error();
    auto meta = context_.call(*http_, "fetch-send", {{"rid", std::get<Json>(*rid)}});
    if (!meta) return meta.error();
    auto bytes = context_.call(*http_, "fetch-read-body", {{"rid", std::get<Json>(*rid)}});
    if (!bytes) return bytes.error();
    const Bytes& read = std::get<Bytes>(*bytes);
    return std::string(read.begin(), read.end());
  }

  TempDir root_;
  FakeContext context_{root_.path(), http_permissions()};
  std::unique_ptr<HttpFacility> http_;
};

TEST_F(HttpStallTest, ATransferThatMovesNoByteFailsWithTheCause) {
  StallingServer silent;
  StallingServer head_only("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  UnansweredConnects unanswered;
  const std::string too_slow =
      "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
  struct Case {
    std::string label;
    std::string method;
    std::string url;
    std::optional<Bytes> body;
    std::string cause;
  };
  const Case cases[] = {
      {"a server that accepts and sends nothing", "GET", silent.url("/file"), std::nullopt,
       too_slow},
      {"a response head, then nothing", "GET", head_only.url("/file"), std::nullopt, too_slow},
      {"an upload the server does not read", "PUT", silent.url("/file"), Bytes(64 << 20, 'u'),
       too_slow},
      {"a connection attempt never answered", "GET", unanswered.url("/file"), std::nullopt,
       "Failed to connect to 127.0.0.1 port " + std::to_string(unanswered.port()) + " after "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    auto fetched = fetch(row.method, row.url, row.body);
    ASSERT_FALSE(fetched) << *fetched;
    EXPECT_THAT(fetched.message(),
                StartsWith("error sending request for url (" + row.url + "): " + row.cause));
  }
  EXPECT_THAT(fetch("GET", unanswered.url("/")).message(), HasSubstr("Timeout was reached"));
}

// No overall time-out: a body that arrives a byte at a time, over several times the limit, is
// read whole. (libcurl measures the speed about once a second, so the limit here is longer.)
class HttpSlowLinkTest : public HttpStallTest {
 protected:
  HttpSlowLinkTest() : HttpStallTest(std::chrono::seconds(2)) {}
};

TEST_F(HttpSlowLinkTest, ATransferThatKeepsMovingOutlastsTheLimit) {
  constexpr int kBytes = 60;
  int port = 0;
  const int listener = testing::listen_on_loopback(1, port);
  ASSERT_GE(listener, 0);
  std::thread trickle([listener] {
    const int connection = ::accept(listener, nullptr, nullptr);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBytes) + "\r\n\r\n";
    ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
    for (int i = 0; i < kBytes; ++i) {
      std::this_thread::sleep_for(100ms);  // the pace of a slow link
      ::send(connection, "x", 1, MSG_NOSIGNAL);
    }
    ::close(connection);
  });

  auto fetched = fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/file");
  trickle.join();
  ::close(listener);
  ASSERT_TRUE(fetched) << fetched.message();
  EXPECT_EQ(*fetched, std::string(kBytes, 'x'));
}

}  // namespace
}  // namespace shell
