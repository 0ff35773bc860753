// download_and_extract_zip through dispatch_command, against a local server and archives made by
// Debian's `zip` tool and Python's zipfile (tests/native/fixtures/zip_corpus.py).
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/commands.hpp"
#include "shell/facilities/fs.hpp"
#include "shell/facilities/http.hpp"
#include "support/answers.hpp"
#include "support/fake_context.hpp"
#include "support/pooled_context.hpp"
#include "support/shipped_permissions.hpp"
#include "support/stalling_servers.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using shell::Json;
using shell::Payload;
using shell::testing::FakeContext;
using shell::testing::TempDir;
using ::testing::StartsWith;

// Opens in binary mode so archive bytes and text round-trip unchanged; the archive server also
// serves corpus files through this.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the caller reads or lists the file.
  std::ofstream(path, std::ios::binary) << text;
}

// Large contents are compared by length and hash, so a failure prints a readable listing.
std::string summary(const std::string& content) {
  // Up to 64 bytes are shown as they are. A 100000-byte file becomes "<100000 bytes, hash N>", so
  // two large contents compare equal only if their lengths and hashes match.
  if (content.size() <= 64) return content;
  return "<" + std::to_string(content.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>{}(content)) + ">";
}

// Everything below `root`, sorted: "folder/", "file=content", "link->target".
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> lines;
  // The iterator does not descend through a link to a folder, so a planted link such as
  // "link->../.." is listed once and what it points at is never listed.
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string name = item.path().lexically_relative(root).string();
    // The link test comes first because is_directory and the file read follow links; a link to a
    // folder would otherwise be listed as a folder, and a link to a file would be listed with the
    // target's content.
    if (item.is_symlink()) {
      lines.push_back(name + "->" + fs::read_symlink(item.path()).string());
    } else if (item.is_directory()) {
      lines.push_back(name + "/");
    } else {
      lines.push_back(name + "=" + summary(read_file(item.path())));
    }
  }
  // The iteration order is unspecified, so the lines are sorted to make listings comparable with
  // expected_listing.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The archives, made once for the whole suite.
class Corpus {
 public:
  static const fs::path& folder() {
    // A function-local static is built on the first call and kept until the program exits, so the
    // corpus script runs once per test binary. If the constructor throws, the next call tries
    // again.
    static Corpus corpus;
    return corpus.dir_.path();
  }

 private:
  Corpus() {
    // The macro is a string literal joined to its neighbours at compile time; the paths are
    // wrapped in single quotes for the shell.
    std::string command = "python3 '" TOLVA_SOURCE_DIR "/tests/native/fixtures/zip_corpus.py' '" +
                          dir_.path().string() + "'";
    // A nonzero exit status from the script is thrown, with the full command in the message.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("corpus not made: " + command);
  }
  TempDir dir_;
};

// The archive server: corpus files, chosen statuses, bodies that are not archives, redirects.
class ArchiveServer {
 public:
  ArchiveServer() {
    // Counts every request before routing, including each redirect hop and unknown paths.
    // Returning Unhandled lets normal routing go on. Tests check requests() == 0 to show that a
    // refusal came before any network traffic.
    server_.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The pattern allows no slash, so a request can only name a file directly inside the corpus
    // folder. A name the corpus lacks gets 410 with no body.
    server_.Get(R"(/zip/([\w.-]+))", [](const httplib::Request& request, httplib::Response& res) {
      fs::path file = Corpus::folder() / request.matches[1].str();
      if (!fs::exists(file)) {
        res.status = 410;
        return;
      }
      res.set_content(read_file(file), "application/zip");
    });
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& res) {
      // Any status can be asked for. 204 and 304 get no body, and every other status gets a short
      // text body that is not an archive.
      res.status = std::stoi(request.matches[1]);
      if (res.status != 204 && res.status != 304) res.set_content("not an archive", "text/plain");
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/zip");
    });
    server_.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<!DOCTYPE html><html><body><h1>Sign in</h1></body></html>", "text/html");
    });
    // /hop/{n}/{file}: n redirects, then the corpus file.
    server_.Get(R"(/hop/(\d+)/([\w.-]+))",
                [](const httplib::Request& request, httplib::Response& res) {
                  // Each hop lowers the count by one. For /hop/3/f the chain is /hop/2/f,
                  // /hop/1/f, then /zip/f, which is three redirects before the file. /hop/11
                  // therefore needs eleven.
                  int left = std::stoi(request.matches[1]);
                  std::string file = request.matches[2];
                  res.set_redirect(left <= 1 ? "/zip/" + file
                                             : "/hop/" + std::to_string(left - 1) + "/" + file);
                });
    // Port 0 semantics: the OS picks a free loopback port. listen_after_bind runs on its own
    // thread, and the spin below waits until it is serving, so the first request cannot arrive
    // before the server is listening.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ArchiveServer() {
    // stop ends the blocking listen_after_bind, and only then can the thread be joined.
    server_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Read without a lock because the counter is atomic and the handler thread keeps adding to it.
  int requests() const { return requests_; }

 private:
  httplib::Server server_;
  std::atomic<int> requests_{0};
  int port_ = 0;
  std::thread thread_;
};

// A server that answers each connection with fixed bytes and records each request head as sent.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    // Binding a zeroed address with port 0 lets the kernel choose the port, and getsockname reads
    // it back. No error codes are checked here.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Connections are served one at a time on this thread until the listener is shut down.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> heads() {
    // Returns a copy taken under the lock, because serve appends from its own thread.
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void serve() {
    for (;;) {
      // A failed accept, such as the one caused by the destructor's shutdown, ends the loop.
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      // Reads until the blank line that ends a request head, or until the peer closes. Any bytes
      // after the blank line in the same read stay in `head`, and a head cut short is still
      // recorded.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      ::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      ::close(connection);
    }
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> heads_;
};

// A loopback port with nothing listening.
int closed_port() {
  // The kernel assigns a free loopback port to a bound socket, and closing that socket leaves the
  // port with no listener for the next connect.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// The answer of one call as the page sees it: the list, or the rejection text.
struct Answer {
  // Empty when the call failed or the reply was not a list of strings.
  std::optional<std::vector<std::string>> paths;
  // Empty on success; otherwise the rejection message as the caller receives it.
  std::string error;
};

// The program's permission set: the page writes files only below Documents.
FakeContext documents_context(const fs::path& home) {
  // Uses the permission table the program ships with, rooted at `home`, so the tests exercise the
  // real write scope and not a test-only grant.
  return FakeContext(home, shell::testing::shipped_permission_table());
}

class ZipCommandTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so home_ exists before context_ uses its path here.
  // Moving the field declarations would break this. The stall limit lets ZipCommandStallTest
  // shorten the wait for a silent server.
  explicit ZipCommandTest(std::chrono::seconds stall_limit = shell::kStallLimit)
      : context_(documents_context(home_.path())), http_(shell::make_http_facility({stall_limit})) {
    // Every test starts from this sandbox: an empty "up" folder and a canary file beside it.
    // expected_listing adds both lines, so any write outside the destination shows up as a listing
    // difference.
    fs::create_directories(sandbox() / "up");
    write_file(sandbox() / "outside.txt", "canary");
    // The facility is set up against this fixture's context and shut down in the destructor with
    // the same context.
    shell::Status ready = http_->setup(context_);
    EXPECT_TRUE(ready) << ready.message();
    serve_http(context_);
  }
  ~ZipCommandTest() override { http_->shutdown(context_); }

  // Lets `context` find the suite's HTTP facility, whose transfer thread runs the archive's.
  void serve_http(FakeContext& context) { context.facilities["http"] = http_.get(); }

  fs::path home() const { return home_.path(); }
  fs::path sandbox() const { return home() / "Documents" / "sandbox"; }
  fs::path dest() const { return sandbox() / "up" / "dest"; }

  Answer call(const std::string& command, Payload payload, shell::Caller caller = {"main", true}) {
    // The reply slot and its mutex are shared with the responder, so they stay valid even if the
    // reply arrives after call has given up and returned.
    auto reply = std::make_shared<std::optional<shell::Result<shell::Reply>>>();
    auto mutex = std::make_shared<std::mutex>();
    shell::Responder respond([reply, mutex](shell::Result<shell::Reply> result) {
      std::lock_guard lock(*mutex);
      reply->emplace(std::move(result));
    });
    dispatch_command(context_,
                     shell::Invocation{command, command, std::move(payload), caller, {}, respond});
    // Each spin drains the fake context, so work the command queued on it runs on this thread, and
    // then looks for a reply. The limit is 300000 spins of 100 µs each, about 30 seconds plus
    // drain time, after which the call counts as unanswered.
    for (int spins = 0; spins < 300000; ++spins) {
      context_.drain();
      {
        std::lock_guard lock(*mutex);
        if (reply->has_value()) return to_answer(**reply);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return Answer{std::nullopt, "no answer"};
  }

  Answer download(const std::string& url, const std::string& token = "api-key") {
    // Every download lands in the same destination below the sandbox, which rows remove before
    // each call.
    return download_into(dest().string(), url, token);
  }

  Answer download_into(const std::string& folder, const std::string& url,
                       const std::string& token = "api-key",
                       shell::Caller caller = {"main", true}) {
    // The command name is passed to the invocation twice, and the caller defaults to {"main",
    // true}, which is the page that the permission set grants.
    return call("download_and_extract_zip",
                Payload{Json{{"url", url}, {"authToken", token}, {"destDir", folder}}}, caller);
  }

  // The sandbox as it stands before any call, plus `lines`; "D/" stands for the destination.
  std::vector<std::string> expected_listing(std::vector<std::string> lines) const {
    // The canary and the "up" folder are always present, because the constructor made them.
    lines.push_back("outside.txt=canary");
    lines.push_back("up/");
    for (auto& line : lines) {
      // "D/x.txt=x" becomes "up/dest/x.txt=x". Lines that do not start with "D/", such as
      // "up/dest=a file", are left as they are.
      if (line.starts_with("D/")) line = "up/dest/" + line.substr(2);
    }
    // The destination folder line is added only when something is listed under it and it is not
    // already there. An empty list leaves dest absent, which matches cases where nothing is
    // created, and {"D/"} yields just "up/dest/".
    if (std::find(lines.begin(), lines.end(), "up/dest/") == lines.end() &&
        std::any_of(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.starts_with("up/dest/"); })) {
      lines.push_back("up/dest/");
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

 private:
  static Answer to_answer(const shell::Result<shell::Reply>& result) {
    // A failed result becomes its message. A success must hold JSON that is an array; a byte reply
    // or any other JSON becomes "not a list".
    if (!result) return Answer{std::nullopt, result.message()};
    const auto* json = std::get_if<Json>(&result.value());
    if (!json || !json->is_array()) return Answer{std::nullopt, "not a list"};
    return Answer{json->get<std::vector<std::string>>(), ""};
  }

  TempDir home_;
  FakeContext context_;
  std::unique_ptr<shell::HttpFacility> http_;
};

// --- the archive table ---

struct ArchiveCase {
  std::string label;
  std::string path;  // on the archive server
  std::vector<std::string> answered;
  std::string error;  // "{dest}" stands for destDir; empty for a success
  std::vector<std::string> disk;
  // Runs on the destination path after it has been removed and before the download, to plant files
  // or links the archive meets.
  std::function<void(const fs::path& dest)> prepare = nullptr;
  // Set when the expected message is only the start of the error text.
  bool error_is_prefix = false;
};

std::string corrupted_bytes() {
  std::string bytes;
  // 100000 bytes of repeating digits, with the last byte changed to 'X'. The CRC row expects
  // bad.txt on disk to hold exactly these bytes, compared through summary().
  for (int i = 0; i < 10000; ++i) bytes += "0123456789";
  bytes.back() = 'X';
  return bytes;
}

// The answer keeps names as the archive lists them: "./c.txt" is answered with its "./" prefix,
// yet the disk table shows it written as D/c.txt.
const std::vector<std::string> kNameTableAnswer = {"docs/a.pdf", "x.txt", "abs/y.txt",
                                                   "a/b.txt",    "z.txt", "./c.txt"};
// Folders from entry paths appear on disk as their own lines, for example D/docs/ for docs/a.pdf.
const std::vector<std::string> kNameTableDisk = {"D/docs/",     "D/docs/a.pdf=%PDF a", "D/x.txt=x",
                                                 "D/abs/",      "D/abs/y.txt=y",       "D/a/",
                                                 "D/a/b.txt=b", "D/z.txt=z",           "D/c.txt=c"};

std::vector<std::string> with(std::vector<std::string> lines, std::vector<std::string> more) {
  // Returns the table with the extra lines added at the end; the caller's table is taken by value
  // and not changed.
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::vector<ArchiveCase> archive_cases() {
  // Rows run in order, each against a freshly removed destination. In failing rows the disk column
  // shows that entries written before the failing one stay on disk. 204 and an empty 200 answer an
  // empty list and create nothing, while an archive with no entries still creates the destination.
  return {
      {"entry names stored by zip", "/zip/names-zip.zip", kNameTableAnswer, "", kNameTableDisk},
      {"entry names stored by zipfile", "/zip/names-py.zip", kNameTableAnswer, "", kNameTableDisk},
      {"named files are overwritten, others left alone", "/zip/names-py.zip", kNameTableAnswer, "",
       with(kNameTableDisk, {"D/keep.txt=kept"}),
       [](const fs::path& dest) {
         // A file at a name the archive also holds, and a file it does not hold; the first is
         // replaced and the second is kept.
         fs::create_directories(dest / "docs");
         write_file(dest / "docs" / "a.pdf", "old");
         write_file(dest / "keep.txt", "kept");
       }},
      {"a name twice", "/zip/duplicate.zip", {"dup.txt", "dup.txt"}, "", {"D/dup.txt=second"}},
      {"a file a, then a/b.txt",
       "/zip/file-then-folder.zip",
       {},
       "Failed to create directory {dest}/a: File exists (os error 17)",
       {"D/a=file a"}},
      {"an encrypted entry at index 3",
       "/zip/encrypted-3.zip",
       {},
       "Failed to read zip entry 3: unsupported Zip archive: Password required to decrypt file",
       {"D/a=aaa", "D/b=bbb", "D/c=ccc"}},
      {"data that does not match its CRC-32",
       "/zip/crc-mismatch.zip",
       {},
       "Failed to write {dest}/bad.txt: Invalid checksum",
       {"D/good.txt=intact", "D/bad.txt=" + summary(corrupted_bytes())}},
      {"a method other than stored and deflate",
       "/zip/unsupported-method.zip",
       {},
       "Failed to read zip entry 1: unsupported Zip archive: Compression method not supported",
       {"D/ok.txt=ok"}},
      {"a code page 437 name", "/zip/cp437.zip", {"café.txt"}, "", {"D/café.txt=cp437"}},
      {"UTF-8 bytes without the flag are read as code page 437",
       "/zip/unflagged-utf8.zip",
       {"caf├⌐.txt"},
       "",
       {"D/caf├⌐.txt=unflagged-utf8"}},
      {"a name with the UTF-8 flag",
       "/zip/utf8-flag.zip",
       {"naïve/résumé.txt"},
       "",
       {"D/naïve/", "D/naïve/résumé.txt=flagged"}},
      {"a name flagged UTF-8 that is not, among others",
       "/zip/flagged-invalid-utf8.zip",
       {"good.txt", "r\uFFFDsum\uFFFD-2.txt", "naïve.txt"},
       "",
       {"D/good.txt=good", "D/r\uFFFDsum\uFFFD-2.txt=latin-1", "D/naïve.txt=flagged"}},
      {"a Unicode Path field, and one left over from an earlier name",
       "/zip/unicode-path.zip",
       {"Grüße/straße.txt", "renamed.txt"},
       "",
       {"D/Grüße/", "D/Grüße/straße.txt=unicode", "D/renamed.txt=stale"}},
      {"an entry stored as a link becomes a file holding its target",
       "/zip/symlink.zip",
       {"link"},
       "",
       {"D/link=../../outside.txt"}},
      {"a link folder inside destDir is not followed",
       "/zip/into-link-folder.zip",
       {},
       "Failed to create directory {dest}/link: File exists (os error 17)",
       {"D/link->../.."},
       [](const fs::path& dest) {
         // A link named "link" inside the destination points two levels up. The archive's folder
         // of the same name fails with "File exists" and is not created through the link.
         fs::create_directories(dest);
         fs::create_symlink("../..", dest / "link");
       }},
      {"a link file inside destDir is not written through",
       "/zip/onto-link-file.zip",
       {},
       "Failed to create {dest}/out.txt: Too many levels of symbolic links (os error 40)",
       {"D/out.txt->../../outside.txt"},
       [](const fs::path& dest) {
         // The destination holds a link named out.txt to the canary. The write fails on the link,
         // and the canary keeps its content.
         fs::create_directories(dest);
         fs::create_symlink("../../outside.txt", dest / "out.txt");
       }},
      {"destDir that is a file",
       "/zip/names-py.zip",
       {},
       "Failed to create destination: File exists (os error 17)",
       {"up/dest=a file"},
       [](const fs::path& dest) { write_file(dest, "a file"); }},
      {"an archive without entries", "/zip/empty.zip", {}, "", {"D/"}},
      {"an HTML page", "/html", {}, "Failed to read zip: invalid Zip archive: ", {}, nullptr, true},
      {"204", "/status/204", {}, "", {}},
      {"an empty 200", "/empty", {}, "", {}},
      {"304", "/status/304", {}, "Download failed: 304 Not Modified", {}},
      {"404", "/status/404", {}, "Download failed: 404 Not Found", {}},
      {"500", "/status/500", {}, "Download failed: 500 Internal Server Error", {}},
      {"599", "/status/599", {}, "Download failed: 599 <unknown status code>", {}},
      {"ten redirects are followed", "/hop/10/empty.zip", {}, "", {"D/"}},
      {"an eleventh is not",
       "/hop/11/empty.zip",
       {},
       "Download failed: error following redirect for url (http://127.0.0.1:",
       {},
       nullptr,
       true},
  };
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. For example, "{dest}/a" becomes "<dest path>/a".
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(ZipCommandTest, AnswersAndWritesWhatEachArchiveHolds) {
  // One server serves all rows; its request count is not checked here.
  ArchiveServer server;
  for (const auto& row : archive_cases()) {
    SCOPED_TRACE(row.label);
    // Clears what the previous row left, so each row starts from the constructor's sandbox plus
    // what its prepare adds.
    fs::remove_all(dest());
    if (row.prepare) row.prepare(dest());
    Answer answer = download(server.url(row.path));
    if (row.error.empty()) {
      EXPECT_EQ(answer.error, "");
      EXPECT_EQ(answer.paths, row.answered);
    } else {
      // Error rows give destination paths as "{dest}"; the actual path is filled in before
      // comparing.
      std::string error = replace_all(row.error, "{dest}", dest().string());
      EXPECT_EQ(answer.paths, std::nullopt);
      if (row.error_is_prefix) {
        EXPECT_THAT(answer.error, StartsWith(error));
      } else {
        EXPECT_EQ(answer.error, error);
      }
    }
    // The whole sandbox is compared, not just the destination, so a write to the canary or beside
    // the destination fails the row.
    EXPECT_EQ(listing(sandbox()), expected_listing(row.disk));
  }
}

// --- the request ---

TEST_F(ZipCommandTest, SendsTheThreeHeadersInOrderAndNothingElseOfItsOwn) {
  // Replies 204 to any request and records the raw head, so the exact bytes the command sends can
  // be compared.
  RawServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  Answer answer = download(server.url("/api/attachment/helper-zip/c/r"), "key-123");
  // A 204 is a success with an empty list.
  EXPECT_EQ(answer.paths, std::vector<std::string>{});
  ASSERT_EQ(server.heads().size(), 1u);
  std::string host = server.url("").substr(std::string("http://").size());
  // The whole head must match byte for byte: the request line, header order, and no header besides
  // these five.
  EXPECT_EQ(server.heads()[0],
            "GET /api/attachment/helper-zip/c/r HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "Accept: */*\r\n"
                "Authorization: Bearer key-123\r\n"
                "x-tolva-app-id: tolva-helper\r\n"
                "x-tolva-app-version: 2.0.0\r\n"
                "\r\n");
}

// One request-level failure. No row is expected to create the destination.
struct RequestFailure {
  std::string label;
  // Rows in this file build the raw server URLs directly.
  std::string url;  // "{raw}" stands for the raw server
  std::string token;
  std::string error;
  bool error_is_prefix = false;
};

TEST_F(ZipCommandTest, FailsWithTheStepThatFailed) {
  // Promises 1000 body bytes, sends far fewer, then closes the connection.
  RawServer truncated("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nPK\x03\x04 and no more");
  // Closes the connection partway through a header line.
  RawServer cut_head("HTTP/1.1 200 OK\r\nContent-Len");
  // A port with no listener, so connecting is refused.
  std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/a.zip";
  const std::vector<RequestFailure> cases = {
      {"nothing listening", refused, "k",
       "Download failed: error sending request for url (" + refused + ")", true},
      {"the head cut off", cut_head.url("/a.zip"), "k",
       "Download failed: error sending request for url (" + cut_head.url("/a.zip") + ")", true},
      {"the body cut off", truncated.url("/a.zip"), "k",
       "Failed to read response: error decoding response body"},
      {"a scheme other than http and https", "ftp://127.0.0.1/a.zip", "k",
       "Download failed: builder error for url (ftp://127.0.0.1/a.zip)"},
      {"not a URL", "not a url", "k", "Download failed: builder error"},
      {"a key that would add a header line", refused, "k\r\nX-Injected: 1",
       "Download failed: builder error"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    Answer answer = download(row.url, row.token);
    EXPECT_EQ(answer.paths, std::nullopt);
    if (row.error_is_prefix) {
      EXPECT_THAT(answer.error, StartsWith(row.error));
    } else {
      EXPECT_EQ(answer.error, row.error);
    }
    // Failing the request must leave no destination folder behind.
    EXPECT_FALSE(fs::exists(dest()));
  }
}

// --- where it may write ---

struct PlaceCase {
  std::string label;
  // A leading "~" is replaced by the home folder before the call.
  std::string dest_dir;  // "~" stands for the home folder
  // Runs with the home folder after the sandbox is recreated, to plant links.
  std::function<void(const fs::path& home)> prepare = nullptr;
  // Defaults to the page the permission set grants.
  shell::Caller caller = {"main", true};
};

// Only where the page could write files itself: below Documents, links resolved, and never in a
// folder of the permission set that is granted for its metadata alone.
TEST_F(ZipCommandTest, RefusesADestinationOutsideThePagesWriteScopeBeforeAnyRequest) {
  ArchiveServer server;
  // A relative or empty destination would be taken from here.
  const fs::path was = fs::current_path();
  // With the working directory at home, the relative path "Documents/sandbox/up/dest" would
  // resolve inside Documents, yet it must still be refused.
  fs::current_path(home());
  const std::vector<PlaceCase> cases = {
      {"the desktop's autostart folder", "~/.config/autostart"},
      {"the home folder, beside .bashrc", "~"},
      {"a folder beside Documents", "~/Desktop/x"},
      {"out of Documents by dot-dot", "~/Documents/../.ssh"},
      {"a dot folder below Documents", "~/Documents/sandbox/.hidden"},
      {"through a link below Documents to the home folder", "~/Documents/sandbox/home-link",
       [](const fs::path& home) {
         fs::create_symlink(home, home / "Documents/sandbox/home-link");
       }},
      {"below such a link", "~/Documents/sandbox/home-link/.config/autostart",
       [](const fs::path& home) {
         fs::create_symlink(home, home / "Documents/sandbox/home-link");
       }},
      {"through a dangling link to a folder not made yet", "~/Documents/sandbox/later",
       [](const fs::path& home) {
         fs::create_symlink(home / "made-later", home / "Documents/sandbox/later");
       }},
      {"the application data folder", "~/data/com.brenmark.tolva-helper"},
      {"the application log folder", "~/state/com.brenmark.tolva-helper"},
      {"a relative path", "Documents/sandbox/up/dest"},
      {"an empty path", ""},
      {"from a page the permission set does not grant",
       "~/Documents/sandbox/up/dest",
       nullptr,
       {"main", false}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    // Recreated for each row, so a link planted by an earlier row is gone.
    fs::remove_all(sandbox());
    fs::create_directories(sandbox());
    if (row.prepare) row.prepare(home());
    const auto before = listing(home());
    std::string folder = row.dest_dir;
    // An empty path does not start with "~" and is passed as "".
    if (folder.starts_with("~")) folder = home().string() + folder.substr(1);
    Answer answer = download_into(folder, server.url("/zip/names-py.zip"), "k", row.caller);
    EXPECT_EQ(answer.paths, std::nullopt);
    // The message repeats the destination exactly as it was given, before any link or dot-dot is
    // resolved.
    EXPECT_EQ(answer.error, "Failed to create destination: forbidden path: " + folder);
    // A refusal creates nothing anywhere under home, including the dangling link's target.
    EXPECT_EQ(listing(home()), before);
  }
  // No row may reach the server, so every refusal comes before the download starts.
  EXPECT_EQ(server.requests(), 0);
  // The loop holds no fatal assertions, so this line always runs and later tests keep the original
  // working directory.
  fs::current_path(was);
}

TEST_F(ZipCommandTest, FollowsALinkThatStaysInsideDocuments) {
  ArchiveServer server;
  // "alias" is a link to sandbox/up, so alias/dest resolves to dest() and stays inside Documents.
  fs::create_symlink(sandbox() / "up", sandbox() / "alias");
  Answer answer =
      download_into((sandbox() / "alias" / "dest").string(), server.url("/zip/names-py.zip"));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.paths, kNameTableAnswer);
  // The file is read through the real path, which shows the write went through the link.
  EXPECT_EQ(read_file(dest() / "x.txt"), "x");
}

// --- the arguments and the dispatcher ---

struct ArgumentCase {
  // One malformed call. `error` is the full expected rejection.
  std::string label;
  Payload payload;
  std::string error;
};

TEST_F(ZipCommandTest, ReadsTheArgumentsInOrderBeforeAnyRequest) {
  ArchiveServer server;
  const std::string url = server.url("/zip/names-py.zip");
  const std::string dir = dest().string();
  const std::string prefix = "invalid args ";
  // The url, authToken and destDir keys are checked in that order, and the first bad key is
  // reported. "url not a string" also has a bad destDir but names url, and a bytes payload is
  // rejected at the first key.
  const std::vector<ArgumentCase> cases = {
      {"no arguments", Payload{Json::object()},
       "invalid args `url` for command `download_and_extract_zip`: command "
       "download_and_extract_zip missing required key url"},
      {"url not a string", Payload{Json{{"url", 7}, {"destDir", 7}}},
       "invalid args `url` for command `download_and_extract_zip`: "
       "[json.exception.type_error.302] type must be string, but is number"},
      {"authToken null", Payload{Json{{"url", url}, {"authToken", nullptr}}},
       "invalid args `authToken` for command `download_and_extract_zip`: "
       "[json.exception.type_error.302] type must be string, but is null"},
      {"no destDir", Payload{Json{{"url", url}, {"authToken", "k"}}},
       "invalid args `destDir` for command `download_and_extract_zip`: command "
       "download_and_extract_zip missing required key destDir"},
      {"destDir an array", Payload{Json{{"url", url}, {"authToken", "k"}, {"destDir", {dir}}}},
       "invalid args `destDir` for command `download_and_extract_zip`: "
       "[json.exception.type_error.302] type must be string, but is array"},
      {"a byte body",
       Payload{Json{{"url", url}, {"authToken", "k"}, {"destDir", dir}}, shell::Bytes{1, 2}},
       "invalid args `url` for command `download_and_extract_zip`: command "
       "download_and_extract_zip expected a value for key url but the IPC call used a bytes "
       "payload"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    Answer answer = call("download_and_extract_zip", row.payload);
    EXPECT_EQ(answer.paths, std::nullopt);
    EXPECT_EQ(answer.error, row.error);
  }
  // No argument error may reach the server or create the destination.
  EXPECT_EQ(server.requests(), 0);
  EXPECT_FALSE(fs::exists(dest()));
}

TEST_F(ZipCommandTest, RejectsEveryOtherName) {
  // Near misses: a different case, a trailing space, a shorter name and a suffix of the name. Each
  // must be rejected by name, whatever the payload.
  for (std::string name : {"Download_and_extract_zip", "download_and_extract_zip ",
                           "download_and_extract", "extract"}) {
    Answer answer = call(name, Payload{Json{{"url", "http://127.0.0.1:1/"}}});
    EXPECT_EQ(answer.error, "Command " + name + " not found");
  }
}

TEST_F(ZipCommandTest, CallsRunSideBySide) {
  ArchiveServer server;
  // Four threads, each with its own context, share the fixture's HTTP facility and extract into
  // the same destination.
  std::vector<std::thread> callers;
  std::vector<Answer> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&, i] {
      FakeContext context = documents_context(home());
      serve_http(context);
      // The thread blocks on this future and never drains its context, so the reply must arrive
      // through the facility alone.
      auto done = std::make_shared<std::promise<Answer>>();
      shell::Responder respond([done](shell::Result<shell::Reply> result) {
        Answer answer;
        // A success is assumed to carry a JSON list; a failure leaves paths empty, and the
        // comparison below then fails.
        if (result)
          answer.paths = std::get<Json>(result.value()).get<std::vector<std::string>>();
        else
          answer.error = result.message();
        done->set_value(answer);
      });
      auto answered = done->get_future();
      dispatch_command(context,
                       shell::Invocation{"download_and_extract_zip",
                                         "download_and_extract_zip",
                                         Payload{Json{{"url", server.url("/zip/names-zip.zip")},
                                                      {"authToken", "k"},
                                                      {"destDir", dest().string()}}},
                                         {"main", true},
                                         {},
                                         respond});
      answers[i] = answered.get();
    });
  }
  for (auto& caller : callers) caller.join();
  // Every call must answer the full list, and the disk must look as it would after a single
  // extraction.
  for (const auto& answer : answers) EXPECT_EQ(answer.paths, kNameTableAnswer);
  EXPECT_EQ(listing(sandbox()), expected_listing(kNameTableDisk));
}

// --- stalled servers ---

class ZipCommandStallTest : public ZipCommandTest {
 protected:
  // A one-second stall limit, so a server that sends nothing fails in about a second and not after
  // the default limit.
  ZipCommandStallTest() : ZipCommandTest(std::chrono::seconds(1)) {}
};

TEST_F(ZipCommandStallTest, AnArchiveThatMovesNoByteFailsWithTheCause) {
  // Accepts connections and sends nothing.
  shell::testing::StallingServer silent;
  // Sends a response head promising 1000 bytes, then nothing.
  shell::testing::StallingServer head_only("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
  const std::string too_slow =
      "Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
  // The stall is reported at the step where it happened: while sending the request, or while
  // reading the body.
  const std::vector<RequestFailure> cases = {
      {"a server that accepts and sends nothing", silent.url("/a.zip"), "k",
       "Download failed: error sending request for url (" + silent.url("/a.zip") +
           "): " + too_slow},
      {"a response head, then nothing", head_only.url("/a.zip"), "k",
       "Failed to read response: error decoding response body: " + too_slow},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.label);
    Answer answer = download(row.url, row.token);
    EXPECT_EQ(answer.paths, std::nullopt);
    EXPECT_EQ(answer.error, row.error);
    EXPECT_FALSE(fs::exists(dest()));
  }
}

// More stalled archives than the pool has workers: file work and other archives go on.
TEST(ZipCommandOnWorkers, StalledArchivesHoldNoWorker) {
  using namespace std::chrono_literals;
  // Two more stalled downloads than the pool has workers. If each stalled download held a worker,
  // no worker would be left for the file call or the good archive below.
  constexpr unsigned kStalled = shell::testing::kPoolWorkers + 2;
  TempDir home;
  shell::acl::ScopeLists below_home;
  // Grants paths below the temporary home, so both destinations and present.txt are in scope.
  below_home.allow.push_back({shell::acl::ScopeKind::Path, home.path().string() + "/**"});
  shell::testing::PooledContext context(
      home.path(), shell::testing::grant_all({"fs:exists", "fs:write-file"}, below_home));
  auto http = shell::make_http_facility();
  auto files = shell::make_fs_facility();
  // Both facilities must set up; only http is registered with the context, and the fs facility is
  // called directly below.
  for (shell::Facility* facility : {static_cast<shell::Facility*>(http.get()), files.get()}) {
    shell::Status ready = facility->setup(context);
    ASSERT_TRUE(ready) << ready.message();
  }
  context.facilities["http"] = http.get();
  shell::testing::StallingServer silent;
  ArchiveServer good;

  auto command = [&](const std::string& url, const fs::path& dest,
                     const shell::Responder& respond) {
    dispatch_command(
        context, shell::Invocation{
                     "download_and_extract_zip",
                     "download_and_extract_zip",
                     Payload{Json{{"url", url}, {"authToken", "k"}, {"destDir", dest.string()}}},
                     {"main", true},
                     {},
                     respond});
  };
  using shell::testing::Answers;
  auto stalled = std::make_shared<Answers>();
  // All stalled calls share one Answers collector and one destination.
  for (unsigned i = 0; i < kStalled; ++i) {
    command(silent.url("/stalled.zip"), home.path() / "stalled", stalled->responder());
  }
  // Waits until every stalled download has connected, so all are in flight before the checks
  // below.
  ASSERT_TRUE(silent.wait_for_connections(kStalled, 30s));

  const fs::path present = home.path() / "present.txt";
  write_file(present, "here");
  // A file call must complete while all the stalled downloads are still open.
  auto exists = context.call(*files, "exists", {{"path", present.string()}});
  ASSERT_TRUE(exists) << exists.message();
  EXPECT_EQ(std::get<Json>(*exists), true);

  auto fetched = std::make_shared<Answers>();
  // A good archive must finish within 30 seconds even with the stalled ones pending.
  command(good.url("/zip/names-zip.zip"), home.path() / "good", fetched->responder());
  ASSERT_TRUE(fetched->wait_for(1, 30s)) << "a good archive waits behind the stalled ones";
  // A success is collected as the list's JSON text.
  EXPECT_EQ(fetched->answers(), std::vector<std::string>{Json(kNameTableAnswer).dump()});

  EXPECT_TRUE(stalled->answers().empty()) << "the server has not answered";
  // Shutting the HTTP facility down cancels the stalled transfers, and each must then answer with
  // a cancellation.
  http->shutdown(context);
  ASSERT_TRUE(stalled->wait_for(kStalled, 10s));
  for (const std::string& answer : stalled->answers()) {
    EXPECT_EQ(answer, "Download failed: error sending request for url (" +
                          silent.url("/stalled.zip") + "): request canceled");
  }
  // Shut down last, after its call above has completed.
  files->shutdown(context);
}

}  // namespace
}  // namespace tolva
