// The updater facility against a local HTTPS server, with packages laid out by the install script,
// packed by tar and signed by the minisign tool, installed into temporary prefixes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "facilities/updater/prefix_install.hpp"
#include "shell/facilities/updater.hpp"
#include "support/fake_context.hpp"
#include "support/stalling_servers.hpp"
#include "support/text_files.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing::FakeContext;
using ::testing::HasSubstr;
using testing::quoted;
using testing::read_text;
using testing::run;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_text;

// The operations the fixture's context is granted through grant_all: the four that these tests
// call on the facility.
const std::vector<std::string> kUpdaterKeys = {"updater:check", "updater:download",
                                               "updater:install", "updater:download-and-install"};
// Build-time test material: the minisign key pair, the test authority's ca.pem, and the server's
// certificate and key. SetUp stops when minisign.key is missing here.
const fs::path kMaterial = fs::path(TOLVA_BINARY_DIR) / "update-test";
// Source-tree scripts: install-layout lays a program out under a prefix, and package builds and
// signs a release archive.
const fs::path kScripts = fs::path(TOLVA_SOURCE_DIR) / "scripts";
constexpr const char* kIdentifier = "com.brenmark.tolva-helper";

// The version the package script gives its packages: the program's own, from its configuration.
std::string packaged_version() {
  // Reads the "version" field of the program's configuration, which is also the version in the
  // package's top folder name, tolva-helper-<version>.
  std::ifstream in(fs::path(TOLVA_SOURCE_DIR) / "app-config" / "config.json");
  return Json::parse(in)["version"].get<std::string>();
}

// Every file below `root` with its content, for comparing whole trees.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to `root`, so two trees at different places compare equal when their
  // layouts and contents match.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Only regular files are recorded, so an empty folder makes no difference to a comparison.
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(root).string()] = read_text(entry.path());
    }
  }
  return files;
}

// An HTTPS server on 127.0.0.1 with the test authority's certificate; answers each path from a
// table and records the requests.
class ReleaseServer {
 public:
  // What the server returns for one request path.
  struct Answer {
    int status = 200;
    std::string body;
    // The default suits the manifest answers; package answers pass application/octet-stream.
    std::string type = "application/json";
    bool stalls = false;  // the head goes out, then nothing until the server stops
  };

  // Loads the certificate and key from the test material, binds a free loopback port, listens on
  // its own thread, and returns only once the server runs, so url() can be used at once.
  ReleaseServer()
      : server_((kMaterial / "server.pem").c_str(), (kMaterial / "server.key").c_str()) {
    // Each GET is recorded before the lookup, including those answered 404, so requests() counts
    // every attempt. Lookup uses request.path, so a query string does not change which answer is
    // chosen.
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      auto found = answers_.find(request.path);
      if (found == answers_.end()) {
        response.status = 404;
        return;
      }
      response.status = found->second.status;
      // The provider announces 1000 bytes and then blocks until the destructor sets stopping_.
      // While it waits, the condition variable releases the mutex, so answer(), requests() and
      // other requests still proceed. Returning false ends the response unfinished.
      if (found->second.stalls) {
        response.set_content_provider(1000, found->second.type,
                                      [this](std::size_t, std::size_t, httplib::DataSink&) {
                                        std::unique_lock lock(mutex_);
                                        released_.wait(lock, [this] { return stopping_; });
                                        return false;
                                      });
      } else if (!found->second.body.empty() || found->second.status == 200) {
        response.set_content(found->second.body, found->second.type);
      }
    });
    // The port chosen at bind time, which url() builds on.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stalled providers are released before the server is stopped and its thread joined, so their
  // handler threads can finish rather than wait on stopping_.
  ~ReleaseServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Replaces any earlier answer for the same path. The check cases change the manifest this way
  // between calls.
  void answer(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  // Returns a copy taken under the lock, because the server thread may still be appending.
  std::vector<httplib::Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<httplib::Request> requests_;
  // Paired with stopping_ under mutex_. Only the destructor signals it.
  std::condition_variable released_;
  bool stopping_ = false;
};

// A program installed by the install script into `<dir>/prefix`, a release package of a newer
// program made by the package script, and the facility as the installed copy runs it.
class UpdaterFacilityTest : public ::testing::Test {
 protected:
  // Gives the running copy version 2.0.0, which offer() lowers. The updater settings are the
  // endpoint list, the public key file's text as base64, and the test authority's certificate
  // path. Then the "old" program is installed into the prefix.
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test runs without the material.
    ASSERT_TRUE(fs::exists(kMaterial / "minisign.key")) << "configure the build first";
    context_.mutable_config().identity.version = {2, 0, 0, "", ""};
    context_.mutable_config().updater = {{server_.url("/latest.json")},
                                         run("base64 -w0 " + quoted(kMaterial / "minisign.pub")),
                                         (kMaterial / "ca.pem").string()};
    // Every test starts from this installed "old" program, which several tests check has survived.
    install_program(prefix(), "old");
  }

  // Every fixture path lies in the test's temporary folder, whose entries
  // expect_nothing_beside_the_prefix inspects.
  fs::path path(const std::string& name) const { return dir_.path() / name; }
  fs::path prefix() const { return path("prefix"); }

  // A stand-in executable saying `what`, laid out under `where` by the install script.
  void install_program(const fs::path& where, const std::string& what) {
    fs::path program = path("programs") / what;
    // The script prints `what`, so installed_program() shows which program occupies the prefix.
    write_text(program, "#!/bin/sh\necho " + what + "\n");
    // Mode 0755, so the layout script and the package checks see an executable.
    fs::permissions(program, fs::perms(0755));
    // run() expects exit status 0, so a failing layout script fails the test.
    run(quoted(kScripts / "install-layout") + " " + quoted(where) + " " + quoted(program));
  }

  // The package script's output for a program saying `what`, with a payload large enough to
  // arrive in several pieces; `key` signs it.
  fs::path make_package(const std::string& what, const fs::path& key) {
    fs::path program = path("programs") / what;
    std::string text = "#!/bin/sh\necho " + what + "\n# ";
    // The fixed seed keeps the payload the same on every run.
    std::mt19937 random(11);
    // 300000 random letters compress poorly, so the archive stays large enough for several
    // progress pieces; the progress test asserts at least four events.
    for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + random() % 26);
    write_text(program, text + "\n");
    fs::permissions(program, fs::perms(0755));
    fs::path out = path("out-" + what);
    std::string made =
        run(quoted(kScripts / "package") + " " + quoted(key) + " " + quoted(program) + " " +
            quoted(out) + " " + quoted(prefix()) + " </dev/null");
    // Only the script's first output line is taken, as the package's path. Without a newline, find
    // gives npos and the whole output is used.
    return fs::path(made.substr(0, made.find('\n')));
  }

  // The package script's package for a program saying `what`, changed by `change` in its unpacked
  // top folder, then packed by tar and signed by minisign again with the release key.
  fs::path altered_package(const std::string& what,
                           const std::function<void(const fs::path& top)>& change) {
    // Starts from a properly made package, then changes its contents and signs it again with the
    // release key. The signature therefore still verifies, and only the facility's content checks
    // can refuse it.
    fs::path made = make_package(what, kMaterial / "minisign.key");
    fs::path folder = path("altered-" + what);
    // Cleared first, because the table-driven test reuses the name "wrong" for every row.
    fs::remove_all(folder);
    fs::create_directories(folder);
    run("tar -xzf " + quoted(made) + " -C " + quoted(folder));
    // The archive's single top folder, named after the packaged version. It is repacked under the
    // same name, so only the change differs.
    const std::string top = "tolva-helper-" + packaged_version();
    change(folder / top);
    // Under an "out-" folder, which expect_nothing_beside_the_prefix accepts, and with the
    // original archive's file name.
    fs::path altered = path("out-altered-" + what) / made.filename();
    fs::create_directories(altered.parent_path());
    run("tar -czf " + quoted(altered) + " -C " + quoted(folder) + " " + quoted(fs::path(top)));
    // The signature goes next to the archive as <archive>.minisig, the file that offer() encodes
    // into the manifest.
    run("minisign -S -s " + quoted(kMaterial / "minisign.key") + " -m " + quoted(altered) + " -x " +
        quoted(fs::path(altered.string() + ".minisig")) + " </dev/null");
    // Removed, so the unpacked copy is not reported as left behind.
    fs::remove_all(folder);
    return altered;
  }

  // Serves a manifest offering `package` for this platform as `version` (the one it holds unless
  // given), to a copy that runs an older one.
  void offer(const fs::path& package, int package_status = 200,
             const std::string& version = packaged_version()) {
    // Lowers the running version to 0.0.1, so the manifest's version counts as newer and the check
    // answers with an update.
    context_.mutable_config().identity.version = {0, 0, 1, "", ""};
    // The one platform entry is linux-x86_64. Its url points to this server, and its signature is
    // the .minisig file as base64.
    Json manifest = {{"version", version},
                     {"notes", "Faster"},
                     {"pub_date", "2024-05-01T12:30:00Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server_.url("/tolva-helper.tar.gz")},
                         {"signature", run("base64 -w0 " +
                                           quoted(fs::path(package.string() + ".minisig")))}}}}}};
    server_.answer("/latest.json", {200, manifest.dump()});
    // The package bytes are served even with a failing status, so a 404 test differs only in the
    // status.
    server_.answer("/tolva-helper.tar.gz",
                   {package_status, read_text(package), "application/octet-stream"});
  }

  // Defaults describe an installed copy: the prefix's bin/tolva-helper, pkexec as the elevator,
  // and the facility's own stall limit.
  std::unique_ptr<Facility> facility(fs::path executable = {},
                                     std::vector<std::string> elevator = {"pkexec"},
                                     std::chrono::seconds stall_limit = kStallLimit) {
    if (executable.empty()) executable = prefix() / "bin" / "tolva-helper";
    auto made = make_updater_facility({executable, std::move(elevator), stall_limit});
    Status set_up = made->setup(context_);
    // A failed setup is recorded without aborting, and the facility is still returned to the
    // caller.
    EXPECT_TRUE(set_up) << set_up.message();
    return made;
  }

  // Unwraps the Json alternative of a successful reply. std::get throws if the reply holds another
  // alternative.
  Result<Json> call(Facility& updater, const std::string& operation, Json args = Json::object()) {
    auto reply = context_.call(updater, operation, std::move(args));
    if (!reply) return reply.error();
    return std::get<Json>(*reply);
  }

  // Checks and answers the pending update's handle.
  ResourceId pending(Facility& updater) {
    // A failed check, or one answering null, is recorded, and 0 is returned in place of a handle.
    auto checked = call(updater, "check");
    EXPECT_TRUE(checked && checked->is_object()) << (checked ? checked->dump() : checked.message());
    return checked && checked->is_object() ? (*checked)["rid"].get<ResourceId>() : 0;
  }

  // Messages sent to channel `channel`, the number the tests pass in onEvent as "__CHANNEL__:<n>".
  std::vector<Json> events(std::uint32_t channel) {
    std::vector<Json> found;
    for (const auto& message : context_.channel_messages()) {
      if (message.id == channel) found.push_back(message.message);
    }
    return found;
  }

  // The prefix's folder holds the prefix and nothing else: no temporary folder is left.
  void expect_nothing_beside_the_prefix() {
    // The names allowed here come from the fixture: programs, out-* package outputs, context, and
    // keys. Anything else fails, for example a staging or fallback-temp folder left by an install.
    for (const auto& entry : fs::directory_iterator(prefix().parent_path())) {
      std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "prefix" || name == "programs" || name.starts_with("out-") ||
                  name == "context" || name == "keys")
          << "left behind: " << name;
    }
  }

  // Compared against the echo line to tell the "old" program from the "new" one.
  std::string installed_program() { return read_text(prefix() / "bin" / "tolva-helper"); }

  // Declaration order is construction order: context_ is built from dir_'s path, so dir_ must come
  // first.
  TempDir dir_;
  ReleaseServer server_;
  FakeContext context_{dir_.path() / "context", testing::grant_all(kUpdaterKeys)};
};

struct CheckCase {
  std::string name;
  int status;
  // A null manifest is served as an empty body.
  Json manifest;      // null: no body
  std::string offer;  // the offered version; empty for none
  std::string error;  // the check's failure; empty when it succeeds
};

// Runs every case against one facility at running version 2.0.0. "2.0.0-rc.1" precedes 2.0.0 and
// is not offered. "v2.1.0" is offered as 2.1.0. "2.0.1-beta.1" is newer than 2.0.0 and is offered.
TEST_F(UpdaterFacilityTest, ChecksTheEndpointOverHttps) {
  Json linux_package = {{"url", "https://127.0.0.1/p.tar.gz"}, {"signature", "c2ln"}};
  auto manifest = [&](const std::string& version) {
    // A manifest with `version` and the single linux-x86_64 package entry.
    return Json{{"version", version}, {"platforms", {{"linux-x86_64", linux_package}}}};
  };
  const CheckCase cases[] = {
      {"no content", 204, nullptr, "", ""},
      {"server error", 500, nullptr, "", "Could not fetch a valid release JSON from the remote"},
      {"equal version", 200, manifest("2.0.0"), "", ""},
      {"pre-release of the running version", 200, manifest("2.0.0-rc.1"), "", ""},
      {"leading v", 200, manifest("v2.1.0"), "2.1.0", ""},
      {"pre-release of a newer patch", 200, manifest("2.0.1-beta.1"), "2.0.1-beta.1", ""},
      {"only another platform",
       200,
       {{"version", "2.0.0"}, {"platforms", {{"darwin-aarch64", linux_package}}}},
       "",
       "the updater response has no package for this platform (tried linux-x86_64-app, "
       "linux-x86_64)"},
      {"neither platforms nor url",
       200,
       {{"version", "2.1.0"}},
       "",
       "the `url` field was not set on the updater response"},
  };
  auto updater = facility();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.answer("/latest.json", {c.status, c.manifest.is_null() ? "" : c.manifest.dump()});
    // The extra "ignored" argument is passed on every call, and the successful cases still succeed
    // with it.
    auto checked = call(*updater, "check", {{"ignored", true}});
    if (!c.error.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.message(), c.error);
    } else if (c.offer.empty()) {
      ASSERT_TRUE(checked) << checked.message();
      EXPECT_TRUE(checked->is_null()) << checked->dump();
    } else {
      ASSERT_TRUE(checked) << checked.message();
      EXPECT_EQ((*checked)["version"], c.offer);
      EXPECT_EQ((*checked)["currentVersion"], "2.0.0");
      EXPECT_EQ((*checked)["rawJson"], c.manifest);
      EXPECT_TRUE((*checked)["rid"].is_number_unsigned());
      // The returned rid names a resource the context holds, which later download and install
      // calls look up.
      EXPECT_TRUE(context_.resources().get((*checked)["rid"].get<ResourceId>()));
    }
  }
  auto requests = server_.requests();
  // Exactly one request per case, so a check is neither repeated nor answered from an earlier
  // reply.
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_EQ(requests[0].get_header_value("Accept"), "application/json");
  EXPECT_EQ(requests[0].get_header_value("User-Agent"), "tolva-helper/2.0.0 (updater)");
  EXPECT_FALSE(requests[0].has_header("Origin"));

  // The 204 case is logged at Debug and the 500 case at Error. Each is looked for among all log
  // records.
  bool logged_no_content = false, logged_status = false;
  for (const auto& record : context_.records) {
    logged_no_content |= record.level == LogLevel::Debug &&
                         record.message == "update endpoint returned 204 No Content";
    logged_status |=
        record.level == LogLevel::Error &&
        record.message == "update endpoint did not respond with a successful status code";
  }
  EXPECT_TRUE(logged_no_content);
  EXPECT_TRUE(logged_status);
}

TEST_F(UpdaterFacilityTest, RefusesAServerTheAuthorityDidNotCertify) {
  // The system's trust store knows nothing of the test authority.
  context_.mutable_config().updater.tls_ca_file.clear();
  // The answer is set, but the check fails during the TLS handshake, before any reply is read.
  server_.answer("/latest.json", {204, ""});
  auto updater = facility();
  auto checked = call(*updater, "check");
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.message(),
              StartsWith("error sending request for url (" + server_.url("/latest.json") + "): "));
}

// A check or download that moves no byte for the stall limit (shortened here) fails, and a failed
// check is logged as any other.
TEST_F(UpdaterFacilityTest, AStalledCheckOrDownloadFailsWithTheCause) {
  // The expected cause when fewer than 1 byte per second moves within the shortened 1-second
  // limit.
  const std::string too_slow =
      "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
  // A plain TCP server that accepts and stays silent, reached with an https URL, so the TLS
  // handshake never completes.
  testing::StallingServer silent;
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/l.json";
  context_.mutable_config().updater.endpoints = {silent_url};
  // A temporary facility with the 1-second limit; it lives until the end of this statement.
  auto unanswered = call(*facility({}, {"pkexec"}, std::chrono::seconds(1)), "check");
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.message(),
            "error sending request for url (" + silent_url + "): SSL connection timeout");
  // The failed check is logged at Error with the call's own message appended.
  bool logged = false;
  for (const auto& record : context_.records) {
    logged |= record.level == LogLevel::Error &&
              record.message == "update endpoint request failed: " + unanswered.message();
  }
  EXPECT_TRUE(logged);

  context_.mutable_config().updater.endpoints = {server_.url("/latest.json")};
  // The stall flag: the head goes out, then no body byte. The connection is made, but the transfer
  // stalls.
  server_.answer("/latest.json", {200, "", "application/json", true});
  auto cut = call(*facility({}, {"pkexec"}, std::chrono::seconds(1)), "check");
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.message(),
            "error sending request for url (" + server_.url("/latest.json") + "): " + too_slow);

  // The manifest is served normally, and the package path is then replaced with a stalling answer,
  // so the check succeeds and only the download stalls.
  offer(make_package("new", kMaterial / "minisign.key"));
  server_.answer("/tolva-helper.tar.gz", {200, "", "application/octet-stream", true});
  auto updater = facility({}, {"pkexec"}, std::chrono::seconds(1));
  auto installed = call(*updater, "download-and-install",
                        {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:5"}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(), "error sending request for url (" +
                                     server_.url("/tolva-helper.tar.gz") + "): " + too_slow);
  // The stalled download leaves the installed program unchanged.
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
}

// Setup alone refuses the plain http endpoint, and its message names the URL.
TEST(UpdaterFacilitySettings, RefusesAnEndpointThatIsNotHttps) {
  TempDir dir;
  FakeContext context(dir.path());
  context.mutable_config().updater.endpoints = {"http://127.0.0.1:47443/latest.json"};
  auto updater = make_updater_facility();
  Status set_up = updater->setup(context);
  ASSERT_FALSE(set_up);
  EXPECT_EQ(set_up.message(),
            "the update endpoint is not an HTTPS URL: http://127.0.0.1:47443/latest.json");
}

// Installs through channel 7 and checks the event sequence: Started with the package's size, then
// Progress pieces, then Finished.
TEST_F(UpdaterFacilityTest, DownloadsWithProgressAndReplacesThePrefix) {
  fs::path package = make_package("new", kMaterial / "minisign.key");
  offer(package);
  auto updater = facility();
  ResourceId rid = pending(*updater);
  auto installed =
      call(*updater, "download-and-install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_TRUE(installed->is_null());

  std::vector<Json> sent = events(7);
  // Four events mean at least two Progress pieces between Started and Finished.
  ASSERT_GE(sent.size(), 4u) << "expected several pieces";
  auto size = static_cast<std::int64_t>(fs::file_size(package));
  EXPECT_EQ(sent.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(sent.back(), (Json{{"event", "Finished"}}));
  std::int64_t received = 0;
  // Walks only the middle events. Their chunkLength values must add up to the package's size.
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    ASSERT_EQ(sent[i]["event"], "Progress");
    received += sent[i]["data"]["chunkLength"].get<std::int64_t>();
  }
  EXPECT_EQ(received, size);
  // The last request is the package download, which asks for application/octet-stream.
  EXPECT_EQ(server_.requests().back().get_header_value("Accept"), "application/octet-stream");

  // The package's layout is the prefix now, the old program is gone, no temporary folder stays.
  TempDir expected;
  // The package unpacked separately is what the prefix must now equal, file by file, under its top
  // folder tolva-helper-<version>.
  run("tar -xzf " + quoted(package) + " -C " + quoted(expected.path()));
  EXPECT_EQ(tree(prefix()), tree(expected.path() / ("tolva-helper-" + packaged_version())));
  EXPECT_THAT(installed_program(), StartsWith("#!/bin/sh\necho new\n"));
  // The executable bit survives the install.
  EXPECT_NE(fs::status(prefix() / "bin" / "tolva-helper").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  expect_nothing_beside_the_prefix();
}

// Install before download fails. A download alone leaves the program unchanged. Install afterwards
// uses the downloaded package for the same rid.
TEST_F(UpdaterFacilityTest, DownloadAndInstallApart) {
  offer(make_package("new", kMaterial / "minisign.key"));
  auto updater = facility();
  ResourceId rid = pending(*updater);
  auto early = call(*updater, "install", {{"rid", rid}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.message(), "the update has not been downloaded");

  auto downloaded = call(*updater, "download", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_TRUE(downloaded) << downloaded.message();
  EXPECT_EQ(events(3).back(), (Json{{"event", "Finished"}}));
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");

  auto installed = call(*updater, "install", {{"rid", rid}});
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_THAT(installed_program(), StartsWith("#!/bin/sh\necho new\n"));

  // rid + 100 was never issued in this test, so the lookup fails with the resource id in the
  // message.
  auto unknown = call(*updater, "install", {{"rid", rid + 100}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.message(), "resource id " + std::to_string(rid + 100) + " is invalid");
}

TEST_F(UpdaterFacilityTest, AFailedDownloadSendsNoEventsAndInstallsNothing) {
  // The package answer is 404 while still carrying the package bytes.
  offer(make_package("new", kMaterial / "minisign.key"), 404);
  auto updater = facility();
  auto installed = call(*updater, "download-and-install",
                        {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:9"}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(), "Download request failed with status: 404 Not Found");
  // No Started event, so a failed request sends nothing on the channel.
  EXPECT_TRUE(events(9).empty());
  EXPECT_EQ(installed_program(), "#!/bin/sh\necho old\n");
}

TEST_F(UpdaterFacilityTest, APackageSignedByAnotherKeyIsNotInstalled) {
  fs::create_directories(path("keys"));
  fs::path other = path("keys") / "other";
  // Makes a second key pair without a password (-W), in the allowed "keys" folder.
  run("minisign -G -W -p " + quoted(fs::path(other.string() + ".pub")) + " -s " +
      quoted(fs::path(other.string() + ".key")) + " </dev/null");
  // The manifest carries this key's valid signature, but the facility is configured with the
  // release key's public key.
  offer(make_package("forged", other.string() + ".key"));
  auto before = tree(prefix());
  auto updater = facility();
  auto installed = call(*updater, "download-and-install",
                        {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.message(), StartsWith("the signature was made by another key"));
  // The prefix is unchanged, and no download or staging folder is left.
  EXPECT_EQ(tree(prefix()), before);
  expect_nothing_beside_the_prefix();
}

TEST_F(UpdaterFacilityTest, ARunningCopyOutsideAnInstallPrefixInstallsNothing) {
  offer(make_package("new", kMaterial / "minisign.key"));
  // A copy with no share/applications/<identifier>.desktop beside its bin folder, as in a build
  // tree.
  fs::path build_copy = path("build") / "tolva-helper";
  write_text(build_copy, "#!/bin/sh\n");
  auto updater = facility(build_copy);
  auto installed = call(*updater, "download-and-install",
                        {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(),
            "the running program " + build_copy.string() +
                " is not an installed copy: it does not lie in the bin folder of an install "
                "prefix holding share/applications/com.brenmark.tolva-helper.desktop");
  // The copy outside a prefix is left as it was.
  EXPECT_EQ(read_text(build_copy), "#!/bin/sh\n");
}

TEST_F(UpdaterFacilityTest, APrefixSharedWithOtherProgramsIsNotReplaced) {
  offer(make_package("new", kMaterial / "minisign.key"));
  // An extra file the install script did not lay out. The message names it relative to the prefix.
  write_text(prefix() / "bin" / "other-program", "#!/bin/sh\n");
  auto before = tree(prefix());
  auto updater = facility();
  auto installed = call(*updater, "download-and-install",
                        {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:1"}});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(),
            "the install prefix " + prefix().string() +
                " also holds files that are not the program's (bin/other-program); an update "
                "replaces the whole prefix, so it is only installed into a prefix of the "
                "program's own");
  EXPECT_EQ(tree(prefix()), before);
}

struct WrongPackage {
  std::string label;
  // A null change means the package as make_package builds it.
  std::function<void(const fs::path& top)> change;  // null: the package as made
  // Empty means the version the package holds.
  std::string offered;                              // empty: the version it holds
  std::string error;
};

// Signed by the release key, but not the program at the offered version: the prefix stays.
TEST_F(UpdaterFacilityTest, APackageThatIsNotTheOfferedProgramLeavesThePrefix) {
  // The program's data folder inside the package: share/<identifier>.
  const std::string share = std::string("share/") + kIdentifier;
  const std::string incomplete = "the update package is not a complete installation: it holds no ";
  const std::vector<WrongPackage> cases = {
      {"no executable", [](const fs::path& top) { fs::remove(top / "bin" / "tolva-helper"); }, "",
       incomplete + "bin/tolva-helper"},
      {"an executable one may not run",
       [](const fs::path& top) { fs::permissions(top / "bin" / "tolva-helper", fs::perms(0644)); },
       "", "the update package's bin/tolva-helper is not executable"},
      {"no desktop entry",
       [](const fs::path& top) {
         fs::remove(top / "share" / "applications" / (std::string(kIdentifier) + ".desktop"));
       },
       "", incomplete + "share/applications/" + kIdentifier + ".desktop"},
      {"no list of the program's files",
       [&](const fs::path& top) { fs::remove(top / share / "installed-files"); }, "",
       incomplete + share + "/installed-files"},
      {"no version file", [&](const fs::path& top) { fs::remove(top / share / "version"); }, "",
       incomplete + share + "/version"},
      {"a version file without a version",
       [&](const fs::path& top) { write_text(top / share / "version", "latest\n"); }, "",
       "the update package's " + share + "/version holds no version"},
      {"an older package offered as 9.9.9", nullptr, "9.9.9",
       "the update package is version " + packaged_version() + ", not the offered 9.9.9"},
  };
  const auto before = tree(prefix());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // altered_package re-signs after the change, so the signature check passes and the content
    // checks decide.
    fs::path package = row.change ? altered_package("wrong", row.change)
                                  : make_package("wrong", kMaterial / "minisign.key");
    offer(package, 200, row.offered.empty() ? packaged_version() : row.offered);
    auto updater = facility();
    auto installed = call(*updater, "download-and-install",
                          {{"rid", pending(*updater)}, {"onEvent", "__CHANNEL__:2"}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.message(), row.error);
    EXPECT_EQ(tree(prefix()), before);
    expect_nothing_beside_the_prefix();
  }
}

// --- the moves of an installation, one of them made to fail -------------------------------

class PrefixInstallTest : public UpdaterFacilityTest {
 protected:
  // Skips the network and signature check: the package archive's bytes go straight to
  // install_into_prefix with the given moves. The expected layout is the executable's path, the
  // identifier and the packaged version, with fallback-temp as the fallback temporary folder.
  Status install(const updater::PrefixMoves& moves) {
    std::string archive = read_text(make_package("new", kMaterial / "minisign.key"));
    Bytes bytes(archive.begin(), archive.end());
    updater::PrefixInstall request{bytes,
                                   prefix(),
                                   path("fallback-temp"),
                                   {"bin/tolva-helper", kIdentifier, packaged_version()}};
    // Log lines are collected in `logged` for the elevation test.
    return updater::install_into_prefix(request, moves, [this](LogLevel level, std::string text) {
      logged.push_back({level, std::move(text)});
    });
  }

  std::vector<std::pair<LogLevel, std::string>> logged;
};

// The system's moves, with the move of the unpacked package onto `failing_target` failing with
// `error`.
updater::PrefixMoves failing_rename(const fs::path& failing_target, int error,
                                    std::vector<std::string> elevator = {"/bin/false"}) {
  // Only rename is replaced. It returns an errno value, with 0 for success.
  updater::PrefixMoves moves = updater::system_moves(std::move(elevator));
  moves.rename = [failing_target, error](const fs::path& from, const fs::path& to) {
    // Fails only the move of a folder named "new" onto the target, so the earlier move of the old
    // prefix aside still goes through.
    if (to == failing_target && from.filename() == "new") return error;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  return moves;
}

TEST_F(PrefixInstallTest, PutsTheOldPrefixBackWhenTheNewOneCannotTakeItsPlace) {
  auto before = tree(prefix());
  // EXDEV on the new prefix's move: the backup is moved back, and the message gives the system's
  // text for errno 18.
  Status installed = install(failing_rename(prefix(), EXDEV));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(),
            "failed to move the new app into place: Invalid cross-device link (os error 18); the "
            "installed app was put back");
  EXPECT_EQ(tree(prefix()), before);
  expect_nothing_beside_the_prefix();
}

TEST_F(PrefixInstallTest, KeepsTheOldPrefixWhenItCannotBePutBackEither) {
  auto before = tree(prefix());
  updater::PrefixMoves moves = updater::system_moves({"/bin/false"});
  // Every move onto the prefix fails with EIO, including moving the backup back.
  moves.rename = [this](const fs::path& from, const fs::path& to) {
    if (to == prefix()) return EIO;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  Status installed = install(moves);
  ASSERT_FALSE(installed);
  EXPECT_THAT(installed.message(),
              StartsWith("failed to move the new app into place: Input/output error (os error 5); "
                         "the installed app could not be put back (Input/output error (os error "
                         "5)) and is kept at "));
  // The message ends with the folder that keeps the old installation, after its last " at ".
  fs::path kept(installed.message().substr(installed.message().rfind(" at ") + 4));
  EXPECT_EQ(kept.filename(), "current_app");
  // The kept folder holds the old installation unchanged.
  EXPECT_EQ(tree(kept), before);
}

TEST_F(PrefixInstallTest, AnotherFailureOfTheFirstMoveLeavesThePrefix) {
  auto before = tree(prefix());
  updater::PrefixMoves moves = updater::system_moves({"/bin/false"});
  // Every move fails with EBUSY, so the first move, of the installed app to the backup folder, is
  // the one reported.
  moves.rename = [](const fs::path&, const fs::path&) { return EBUSY; };
  Status installed = install(moves);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.message(),
            "failed to move the installed app to the backup folder: Device or resource busy (os "
            "error 16)");
  EXPECT_EQ(tree(prefix()), before);
  expect_nothing_beside_the_prefix();
}

// A move refused for lack of permission goes to the administrator's replacement: here run by
// `env` in place of pkexec (the script itself is the real one), or refused by `false`.
TEST_F(PrefixInstallTest, ARefusedMoveIsDoneWithAdministratorRights) {
  // The target never matches, so every move succeeds. This is the plain install, with env as the
  // elevator.
  Status installed = install(failing_rename(path("never"), 0, {"/usr/bin/env"}));
  ASSERT_TRUE(installed) << installed.message();  // the plain path, for comparison
  // Lays out a fresh "old" installation in "second" and moves it into the prefix, so the next
  // install has an old program to replace and "second" does not remain.
  install_program(path("second"), "old");
  fs::remove_all(prefix());
  fs::rename(path("second"), prefix());

  auto refusing = updater::system_moves({"/usr/bin/env"});
  // Every move is refused with EACCES, so they go to the elevator, where env runs the real script.
  refusing.rename = [](const fs::path&, const fs::path&) { return EACCES; };
  installed = install(refusing);
  ASSERT_TRUE(installed) << installed.message();
  EXPECT_THAT(installed_program(), StartsWith("#!/bin/sh\necho new\n"));
  // The switch to administrator rights is logged at Debug.
  EXPECT_THAT(logged, ::testing::Contains(std::pair<LogLevel, std::string>(
                          LogLevel::Debug, "app installation needs admin privileges")));
  expect_nothing_beside_the_prefix();
}

TEST_F(PrefixInstallTest, ARefusedElevationKeepsTheOldPrefix) {
  auto before = tree(prefix());
  // /bin/false exits with failure, and the elevator that does not exist cannot start.
  std::vector<std::string> elevators = {"/bin/false", "/nonexistent/elevator"};
  // Without an authentication agent on the session, pkexec refuses; root it might let through.
  if (geteuid() != 0) elevators.push_back("pkexec");
  for (const auto& elevator : elevators) {
    SCOPED_TRACE(elevator);
    auto refusing = updater::system_moves({elevator});
    // Every move is refused with EPERM, so each elevator is tried.
    refusing.rename = [](const fs::path&, const fs::path&) { return EPERM; };
    Status installed = install(refusing);
    ASSERT_FALSE(installed);
    // Every refusing elevator gives the same message, with the prefix unchanged and nothing left
    // beside it.
    EXPECT_EQ(installed.message(), "Failed to move the new app into place");
    EXPECT_EQ(tree(prefix()), before);
    expect_nothing_beside_the_prefix();
  }
}

}  // namespace
}  // namespace shell
