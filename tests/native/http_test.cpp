// The HTTP facility against a real local server: what arrives there, what the page gets back.
#include "shell/facilities/http.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <random>
#include <thread>

#include "support/fake_context.hpp"

namespace shell {
namespace {

using testing::FakeContext;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> kHttpKeys = {"http:fetch", "http:fetch-send", "http:fetch-read-body",
                                            "http:fetch-cancel", "http:fetch-cancel-body"};

acl::ScopeLists url_scope(std::vector<std::string> patterns) {
  acl::ScopeLists lists;
  for (auto& pattern : patterns) lists.allow.push_back({acl::ScopeKind::Url, std::move(pattern)});
  return lists;
}

// The interface's own HTTP scope.
acl::ScopeLists interface_scope() { return url_scope({"https://**", "http://*:**"}); }

std::string header_or(const httplib::Request& request, const char* name, const char* fallback) {
  return request.has_header(name) ? request.get_header_value(name) : fallback;
}

// A server on 127.0.0.1 with an ephemeral port, run on its own thread for one test.
class LocalServer {
 public:
  LocalServer() {
    server_.Get("/headers", [](const httplib::Request& request, httplib::Response& response) {
      Json headers = Json::object();
      for (const auto& [name, value] : request.headers) headers[lower(name)] = value;
      response.set_content(headers.dump(), "application/json");
    });
    auto echo_body = [](const httplib::Request& request, httplib::Response& response) {
      response.set_header("x-method", request.method);
      response.set_header("x-content-length", header_or(request, "Content-Length", "absent"));
      response.set_header("x-content-type", header_or(request, "Content-Type", "absent"));
      response.set_content(request.body, "application/octet-stream");
    };
    server_.Put("/echo-body", echo_body);
    server_.Post("/echo-body", echo_body);
    server_.Get("/echo-body", echo_body);
    auto moved = [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect("/echo-body", std::stoi(request.matches[1]));
    };
    server_.Put(R"(/moved/(\d+))", moved);
    server_.Post(R"(/moved/(\d+))", moved);
    server_.Get(R"(/redirect/(\d+))",
                [](const httplib::Request& request, httplib::Response& response) {
                  int left = std::stoi(request.matches[1]);
                  if (left == 0) return response.set_content("arrived", "text/plain");
                  response.set_redirect("/redirect/" + std::to_string(left - 1));
                });
    server_.Get("/set-cookie", [](const httplib::Request&, httplib::Response& response) {
      response.set_header("Set-Cookie", "session=abc123; Path=/");
      response.set_content("set", "text/plain");
    });
    server_.Get(R"(/status/(\d+))",
                [](const httplib::Request& request, httplib::Response& response) {
                  response.status = std::stoi(request.matches[1]);
                  response.set_content("status body", "text/plain");
                });
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      slow_arrived_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return slow_released_; });
      response.set_content("late", "text/plain");
    });
    // Connections are reused: without this, Nagle's delay meets the client's delayed ACK.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }

  ~LocalServer() {
    release_slow();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  void wait_for_slow_request() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return slow_arrived_; });
  }

  void release_slow() {
    std::lock_guard lock(mutex_);
    slow_released_ = true;
    changed_.notify_all();
  }

 private:
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slow_arrived_ = false;
  bool slow_released_ = false;
};

struct Fetched {
  Json meta;
  Bytes body;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
  std::string header(const std::string& name) const {
    for (const auto& pair : meta["headers"]) {
      if (pair[0] == name) return pair[1];
    }
    return "absent";
  }
};

class HttpFacilityTest : public ::testing::Test {
 protected:
  explicit HttpFacilityTest(acl::ScopeLists scope = interface_scope())
      : context_(root_.path(), testing::grant_all(kHttpKeys, std::move(scope))) {
    Status ready = facility_->setup(context_);
    EXPECT_TRUE(ready) << ready.message();
  }
  ~HttpFacilityTest() override { facility_->shutdown(context_); }

  Result<ResourceId> start(const std::string& method, const std::string& url,
                           HeaderPairs headers = {}, std::optional<Bytes> body = std::nullopt) {
    Json args = {{"method", method}, {"url", url}, {"headers", headers}};
    auto rid = context_.call(*facility_, "fetch", std::move(args), std::move(body));
    if (!rid) return rid.error();
    return std::get<Json>(*rid).get<ResourceId>();
  }

  Result<Json> send(ResourceId rid) {
    auto meta = context_.call(*facility_, "fetch-send", {{"rid", rid}});
    if (!meta) return meta.error();
    return std::get<Json>(*meta);
  }

  // Starts, sends and reads the body of one request, as the page's fetch does.
  Result<Fetched> fetch(const std::string& method, const std::string& url, HeaderPairs headers = {},
                        std::optional<Bytes> body = std::nullopt) {
    auto rid = start(method, url, std::move(headers), std::move(body));
    if (!rid) return rid.error();
    auto meta = send(*rid);
    if (!meta) return meta.error();
    auto bytes = context_.call(*facility_, "fetch-read-body", {{"rid", (*meta)["rid"]}});
    if (!bytes) return bytes.error();
    return Fetched{std::move(meta).value(), std::get<Bytes>(std::move(bytes).value())};
  }

  Fetched must_fetch(const std::string& method, const std::string& url, HeaderPairs headers = {},
                     std::optional<Bytes> body = std::nullopt) {
    auto fetched = fetch(method, url, std::move(headers), std::move(body));
    EXPECT_TRUE(fetched) << fetched.message();
    return fetched ? std::move(fetched).value() : Fetched{};
  }

  std::filesystem::path cookie_file() const { return context_.folders().app_cache / ".cookies"; }

  TempDir root_;
  FakeContext context_;
  std::unique_ptr<Facility> facility_ = make_http_facility();
  LocalServer server_;
};

TEST_F(HttpFacilityTest, RequestHeadersArriveWithTheFacilitysOwn) {
  struct Case {
    HeaderPairs given;
    const char* origin;
  };
  const Case cases[] = {
      {{{"x-tolva-app-id", "tolva-helper"}}, "app://localhost"},
      {{{"x-tolva-app-id", "tolva-helper"}, {"origin", "https://other.example"}},
       "https://other.example"},
  };
  for (const auto& c : cases) {
    Fetched fetched = must_fetch("GET", server_.url("/headers"), c.given);
    Json seen = Json::parse(fetched.body_text());
    EXPECT_EQ(seen["user-agent"], "tolva-helper/2.0.0");
    EXPECT_EQ(seen["origin"], c.origin);
    EXPECT_EQ(seen["x-tolva-app-id"], "tolva-helper");
    EXPECT_EQ(fetched.meta["status"], 200);
    EXPECT_EQ(fetched.meta["statusText"], "OK");
    EXPECT_EQ(fetched.header("content-type"), "application/json");
  }
}

TEST_F(HttpFacilityTest, BodiesArriveByteIdenticalAndEmptyOnesAsLengthZero) {
  Bytes binary = {'a', 0, 'b', 0, 0, 0xff, '\r', '\n', 0x80};
  std::mt19937 random(7);
  for (int i = 0; i < 2'000'000; ++i) binary.push_back(static_cast<std::uint8_t>(random()));
  struct Case {
    const char* method;
    std::optional<Bytes> body;
    std::string content_length;
    const char* sent_method;
  };
  const Case cases[] = {
      {"PUT", std::nullopt, "0", "PUT"},
      {"POST", std::nullopt, "0", "POST"},
      {"put", Bytes{}, "0", "PUT"},
      {"PUT", binary, std::to_string(binary.size()), "PUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (" with " + c.content_length + " bytes"));
    Fetched fetched = must_fetch(c.method, server_.url("/echo-body"), {}, c.body);
    EXPECT_EQ(fetched.header("x-content-length"), c.content_length);
    EXPECT_EQ(fetched.header("x-method"), c.sent_method);
    EXPECT_EQ(fetched.header("x-content-type"), "absent");
    EXPECT_EQ(fetched.body, c.body.value_or(Bytes{}));
  }
}

// What the web view's own fetch does on a redirect: only 303 (any method) and 301 or 302 after a
// POST turn the request into a GET without body; otherwise method and body go on unchanged.
TEST_F(HttpFacilityTest, RedirectsKeepOrDropTheBodyAsFetchDoes) {
  Bytes body;
  std::mt19937 random(11);
  for (int i = 0; i < 300'000; ++i) body.push_back(static_cast<std::uint8_t>(random()));
  struct Case {
    const char* method;
    int status;
    const char* arrived_as;
    bool keeps_body;
  };
  const Case cases[] = {
      {"PUT", 301, "PUT", true},   {"PUT", 302, "PUT", true},   {"PUT", 307, "PUT", true},
      {"PUT", 308, "PUT", true},   {"PUT", 303, "GET", false},  {"POST", 301, "GET", false},
      {"POST", 302, "GET", false}, {"POST", 303, "GET", false}, {"POST", 307, "POST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " answered " + std::to_string(c.status));
    Fetched fetched =
        must_fetch(c.method, server_.url("/moved/" + std::to_string(c.status)), {}, body);
    EXPECT_EQ(fetched.meta["url"], server_.url("/echo-body"));
    EXPECT_EQ(fetched.header("x-method"), c.arrived_as);
    EXPECT_EQ(fetched.header("x-content-length"),
              c.keeps_body ? std::to_string(body.size()) : "absent");
    EXPECT_TRUE(fetched.body == (c.keeps_body ? body : Bytes{})) << fetched.body.size() << " bytes";
  }
}

TEST_F(HttpFacilityTest, FollowsTenRedirectsButNotEleven) {
  Fetched followed = must_fetch("GET", server_.url("/redirect/10"));
  EXPECT_EQ(followed.body_text(), "arrived");
  EXPECT_EQ(followed.meta["url"], server_.url("/redirect/0"));

  auto too_many = fetch("GET", server_.url("/redirect/11"));
  ASSERT_FALSE(too_many);
  EXPECT_THAT(too_many.message(),
              StartsWith("error sending request for url (" + server_.url("/redirect/11") + "): "));
  EXPECT_THAT(too_many.message(), HasSubstr("redirects"));
}

TEST_F(HttpFacilityTest, CookiesAreSentBackAndKeptInTheCacheFolder) {
  must_fetch("GET", server_.url("/set-cookie"));
  Fetched next = must_fetch("GET", server_.url("/headers"));
  EXPECT_EQ(Json::parse(next.body_text())["cookie"], "session=abc123");

  std::ifstream file(cookie_file());
  std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_THAT(saved, HasSubstr("session\tabc123"));
  struct stat info {};
  ASSERT_EQ(::stat(cookie_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600) << "cookies may hold sessions: owner only";

  // A later run of the program starts from the saved jar.
  FakeContext later(root_.path(), testing::grant_all(kHttpKeys, interface_scope()));
  auto again = make_http_facility();
  ASSERT_TRUE(again->setup(later));
  auto rid = later.call(*again, "fetch", {{"method", "GET"}, {"url", server_.url("/headers")}});
  ASSERT_TRUE(rid) << rid.message();
  auto meta = later.call(*again, "fetch-send", {{"rid", std::get<Json>(*rid)}});
  ASSERT_TRUE(meta) << meta.message();
  auto body = later.call(*again, "fetch-read-body", {{"rid", std::get<Json>(*rid)}});
  ASSERT_TRUE(body) << body.message();
  const Bytes& bytes = std::get<Bytes>(*body);
  EXPECT_EQ(Json::parse(bytes.begin(), bytes.end())["cookie"], "session=abc123");
}

TEST_F(HttpFacilityTest, StatusTextIsTheStandardPhraseOrEmpty) {
  struct Case {
    int status;
    const char* text;
  };
  // The server sends its own phrase for every code ("Internal Server Error" for 599).
  const Case cases[] = {
      {404, "Not Found"}, {500, "Internal Server Error"}, {201, "Created"}, {599, ""}};
  for (const auto& c : cases) {
    Fetched fetched = must_fetch("GET", server_.url("/status/" + std::to_string(c.status)));
    EXPECT_EQ(fetched.meta["status"], c.status);
    EXPECT_EQ(fetched.meta["statusText"], c.text);
    EXPECT_EQ(fetched.body_text(), "status body");
  }
}

TEST_F(HttpFacilityTest, RefusesWhatWouldForgeRequestLines) {
  struct Case {
    const char* method;
    HeaderPairs headers;
    const char* error;
  };
  const Case cases[] = {
      {"GET", {{"x-a", "1\r\nx-forged: 1"}}, "invalid header value for x-a"},
      {"GET", {{"x-a\r\nx-forged", "1"}}, "invalid header name: x-a\r\nx-forged"},
      {"GET / HTTP/1.1\r\n", {}, "invalid HTTP method: GET / HTTP/1.1\r\n"},
  };
  for (const auto& c : cases) {
    auto rid = start(c.method, server_.url("/headers"), c.headers);
    ASSERT_FALSE(rid);
    EXPECT_EQ(rid.message(), c.error);
  }
}

TEST_F(HttpFacilityTest, ConnectionFailureNamesTheUrlAndTheCause) {
  auto refused = fetch("GET", "http://127.0.0.1:1/");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.message(),
              StartsWith("error sending request for url (http://127.0.0.1:1/): "));
  EXPECT_THAT(refused.message(), HasSubstr("onnect"));
}

TEST_F(HttpFacilityTest, CancelEndsThePendingSend) {
  auto rid = start("GET", server_.url("/slow"));
  ASSERT_TRUE(rid) << rid.message();

  auto answer = std::make_shared<std::optional<Result<Reply>>>();
  auto answered = std::make_shared<std::mutex>();
  Responder respond([answer, answered](Result<Reply> reply) {
    std::lock_guard lock(*answered);
    answer->emplace(std::move(reply));
  });
  facility_->invoke(context_, Invocation{"http:fetch-send",
                                         "fetch-send",
                                         Payload{{{"rid", *rid}}, std::nullopt},
                                         {"main", true},
                                         acl::CallScope{},
                                         respond});
  server_.wait_for_slow_request();

  auto canceled = context_.call(*facility_, "fetch-cancel", {{"rid", *rid}});
  ASSERT_TRUE(canceled) << canceled.message();
  auto has_answer = [&] {
    std::lock_guard lock(*answered);
    return answer->has_value();
  };
  while (!has_answer()) {
    context_.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(**answer);
  EXPECT_EQ((*answer)->message(), "request canceled");
  EXPECT_FALSE(context_.resources().get(*rid)) << "a canceled request gives up its handle";
}

class HttpsOnlyTest : public HttpFacilityTest {
 protected:
  HttpsOnlyTest() : HttpFacilityTest(url_scope({"https://**"})) {}
};

TEST_F(HttpsOnlyTest, RefusesPlainHttpWithTheScopeText) {
  std::string url = server_.url("/headers");
  auto rid = start("GET", url);
  ASSERT_FALSE(rid);
  EXPECT_EQ(rid.message(), "url not allowed on the configured scope: " + url);
}

}  // namespace
}  // namespace shell
