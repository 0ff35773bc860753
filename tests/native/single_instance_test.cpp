// The single-instance guard between real processes: a first copy listening in a temporary folder
// and later copies started as separate programs (single_instance_copy), plus raw peers.
#include "shell/facilities/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "support/fake_context.hpp"

namespace shell {
namespace {

using namespace std::string_literals;
using testing::TempDir;

constexpr const char* kIdentifier = "com.brenmark.tolva-helper";
constexpr int kCopyRanOn = 2;  // single_instance_copy's exit code when it did not hand over

// --- the message --------------------------------------------------------------------------

TEST(SingleInstanceNaming, SocketNameReplacesDotsAndDashes) {
  EXPECT_EQ(single_instance_socket_name(kIdentifier), "com_brenmark_tolva_helper_si.sock");
  EXPECT_EQ(SingleInstanceOptions{}.folder / single_instance_socket_name(kIdentifier),
            "/tmp/com_brenmark_tolva_helper_si.sock");
}

TEST(HandoverMessage, IsCwdTwoNulsAndNulJoinedArguments) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"/home/ann",
       {"/usr/bin/tolva-helper", "tolvahelper://edit?a=1", ""},
       "/home/ann\0\0/usr/bin/tolva-helper\0tolvahelper://edit?a=1\0"s},
      {"/home/ann", {"tolva-helper"}, "/home/ann\0\0tolva-helper"s},
      // A folder name that is not UTF-8 is sent as an empty working directory.
      {"/home/\xff", {"tolva-helper"}, "\0\0tolva-helper"s},
      // An argument that is not UTF-8 keeps its readable part.
      {"/", {"tolva-helper", "a\xc3(b"}, "/\0\0tolva-helper\0a\xEF\xBF\xBD(b"s},
  };
  for (const auto& c : cases) EXPECT_EQ(handover_message(c.cwd, c.args), c.bytes) << c.cwd;
}

TEST(HandoverMessage, ParsesAtTheFirstPairOfNuls) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"/home/ann\0\0prog\0tolvahelper://x\0"s, "/home/ann", {"prog", "tolvahelper://x", ""}},
      {"\0\0prog"s, "", {"prog"}},
      {"/w\0\0"s, "/w", {""}},
      {"/w\0\0\0b"s, "/w", {"", "b"}},
      {"no separator\0here"s, "", {""}},
      {"", "", {""}},
  };
  for (const auto& c : cases) {
    auto handover = parse_handover(c.bytes);
    ASSERT_TRUE(handover) << c.cwd;
    EXPECT_EQ(handover->cwd, c.cwd);
    EXPECT_EQ(handover->args, c.args);
  }
  EXPECT_FALSE(parse_handover("/w\0\0\xff"s));
  EXPECT_FALSE(parse_handover("\xed\xa0\x80\0\0prog"s));  // an encoded surrogate
}

// --- fixtures ------------------------------------------------------------------------------

// Hand-overs as the first copy's callbacks receive them.
class Inbox {
 public:
  HandoverCallback callback() {
    return [this](Context&, const std::vector<std::string>& args, const std::string& cwd) {
      std::lock_guard lock(mutex_);
      received_.push_back(Handover{cwd, args});
      arrived_.notify_all();
    };
  }

  std::optional<Handover> next() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return !received_.empty(); })) {
      return std::nullopt;
    }
    Handover first = received_.front();
    received_.pop_front();
    return first;
  }

  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return received_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Handover> received_;
};

uid_t nobody_uid() {
  const passwd* entry = getpwnam("nobody");
  return entry ? entry->pw_uid : 65534;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A socket bound at `path` (not listening yet).
int bound_socket(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// Connects to `path` and sends `bytes`; false when it could not connect. A peer that stops
// reading early is not an error here.
bool send_raw(const std::filesystem::path& path, std::string_view bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return false;
  }
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  close(fd);
  return true;
}

// Runs `body` in a child process under the user nobody; answers its exit code.
int as_nobody(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody_uid()) != 0 || setuid(nobody_uid()) != 0) _exit(99);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct stat stat_of(const std::filesystem::path& path) {
  struct stat file {};
  EXPECT_EQ(lstat(path.c_str(), &file), 0) << path;
  return file;
}

class SingleInstanceGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users must reach the folder for the tests that connect as one.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    std::filesystem::create_directories(work_dir_);
  }

  void TearDown() override {
    if (first_) first_->shutdown(context_);
  }

  std::filesystem::path socket_path() const {
    return dir_.path() / "com_brenmark_tolva_helper_si.sock";
  }

  // Sets up this process as the first copy.
  void start_first_copy() {
    SingleInstanceOptions options;
    options.identifier = kIdentifier;
    options.folder = dir_.path();
    options.on_second_instance = program_.callback();
    options.handover_listeners.push_back(links_.callback());
    first_ = make_single_instance_facility(std::move(options));
    ASSERT_TRUE(first_->setup(context_));
  }

  // Starts single_instance_copy as a later copy with `argv` (its program path first) in
  // `cwd`, and answers its exit code.
  int run_later_copy(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::string folder_variable = "SINGLE_INSTANCE_FOLDER=" + dir_.path().native();
    std::vector<char*> environment{const_cast<char*>(folder_variable.c_str()), nullptr};
    pid_t child = fork();
    if (child == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(98);
      execve(SINGLE_INSTANCE_COPY, args.data(), environment.data());
      _exit(97);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int run_later_copy(const std::vector<std::string>& argv) {
    return run_later_copy(argv, work_dir_);
  }

  TempDir dir_;
  std::filesystem::path work_dir_ = dir_.path() / "work dir \xc3\xa9";
  testing::FakeContext context_{dir_.path()};
  Inbox program_;
  Inbox links_;
  std::unique_ptr<Facility> first_;
};

// --- hand-over between processes ----------------------------------------------------------

TEST_F(SingleInstanceGuard, LaterCopyHandsOverItsCwdAndArgumentsAndExitsZero) {
  start_first_copy();
  const std::vector<std::string> argv = {"/opt/tolva/bin/tolva-helper",
                                         "tolvahelper://edit/jobs/J-1?attachment=7&x=a+b",
                                         "--with space", "", "\xc3\xbc"};
  EXPECT_EQ(run_later_copy(argv), 0);

  auto handover = program_.next();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, argv);
  EXPECT_EQ(handover->cwd, work_dir_.native());
  auto to_links = links_.next();
  ASSERT_TRUE(to_links);
  EXPECT_EQ(to_links->args, argv);

  // The first copy goes on listening; hand-overs arrive in the order they were made.
  EXPECT_EQ(run_later_copy({"second"}), 0);
  EXPECT_EQ(run_later_copy({"third"}), 0);
  EXPECT_EQ(program_.next()->args, std::vector<std::string>{"second"});
  EXPECT_EQ(program_.next()->args, std::vector<std::string>{"third"});
}

TEST_F(SingleInstanceGuard, MessageOnTheWireIsCwdTwoNulsAndArguments) {
  // A plain listener of this user stands in for the running copy and records the bytes.
  int listener = bound_socket(socket_path());
  ASSERT_EQ(listen(listener, 4), 0);
  EXPECT_EQ(run_later_copy({"/usr/bin/tolva-helper", "tolvahelper://a", "b"}), 0);

  int connection = accept(listener, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(connection, buffer, sizeof(buffer))) > 0;)
    bytes.append(buffer, got);
  close(connection);
  close(listener);
  EXPECT_EQ(bytes, work_dir_.native() + "\0\0/usr/bin/tolva-helper\0tolvahelper://a\0b"s);
}

TEST_F(SingleInstanceGuard, StaleSocketFileIsReplacedAndHandOversWork) {
  // A copy that was killed leaves its socket file with nothing accepting behind it.
  close(bound_socket(socket_path()));

  start_first_copy();
  EXPECT_EQ(run_later_copy({"tolva-helper", "tolvahelper://later"}), 0);
  auto handover = program_.next();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, (std::vector<std::string>{"tolva-helper", "tolvahelper://later"}));
}

TEST_F(SingleInstanceGuard, UnreadableMessagesAreDroppedAndListeningGoesOn) {
  start_first_copy();
  const std::string at_limit =
      handover_message("/w", {std::string(kMaxHandoverBytes - 5, 'a')});  // "/w\0\0" + 1 MiB - 5
  ASSERT_EQ(at_limit.size(), kMaxHandoverBytes - 1);
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> dropped = {
      {"not UTF-8", "/w\0\0prog\0\xff\xfe"s},
      {"beyond the limit", std::string(kMaxHandoverBytes + 1, 'a')},
      {"far beyond the limit", handover_message("/w", {std::string(8 * kMaxHandoverBytes, 'b')})},
  };
  for (const auto& c : dropped) EXPECT_TRUE(send_raw(socket_path(), c.bytes)) << c.what;
  EXPECT_TRUE(send_raw(socket_path(), at_limit + "b"));  // exactly at the limit
  EXPECT_EQ(run_later_copy({"after"}), 0);

  auto first = program_.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->args.at(0).size(), kMaxHandoverBytes - 4);
  auto second = program_.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->args, std::vector<std::string>{"after"});
  EXPECT_EQ(program_.waiting(), 0u);
}

TEST_F(SingleInstanceGuard, ShutdownRemovesTheSocketFile) {
  start_first_copy();
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
  first_->shutdown(context_);
  first_.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
  // With no copy left, the next one is the first again.
  EXPECT_EQ(run_later_copy({"next"}), kCopyRanOn);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
}

TEST_F(SingleInstanceGuard, ShutdownLeavesAFileThatTookThePathMeanwhile) {
  start_first_copy();
  // Moved aside rather than removed, so that the new file cannot reuse its inode number.
  std::filesystem::rename(socket_path(), dir_.path() / "moved.sock");
  close(bound_socket(socket_path()));
  first_->shutdown(context_);
  first_.reset();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
}

// --- other users ---------------------------------------------------------------------------

class SingleInstanceOtherUser : public SingleInstanceGuard {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    SingleInstanceGuard::SetUp();
  }
};

TEST_F(SingleInstanceOtherUser, SocketIsOwnerOnlySoAnotherUserCannotConnect) {
  start_first_copy();
  EXPECT_EQ(stat_of(socket_path()).st_mode & 0777, 0600u);
  const auto path = socket_path();
  EXPECT_EQ(as_nobody([&] { return send_raw(path, "/\0\0intruder"s) ? 0 : 1; }), 1);
  EXPECT_EQ(run_later_copy({"mine"}), 0);
  EXPECT_EQ(program_.next()->args, std::vector<std::string>{"mine"});
}

TEST_F(SingleInstanceOtherUser, ListenerRefusesAPeerOfAnotherUser) {
  start_first_copy();
  // Past the file's mode, the peer's user is still checked.
  ASSERT_EQ(chmod(socket_path().c_str(), 0666), 0);
  const auto path = socket_path();
  ASSERT_EQ(as_nobody([&] { return send_raw(path, "/\0\0intruder"s) ? 0 : 1; }), 0);
  EXPECT_EQ(run_later_copy({"mine"}), 0);
  auto handover = program_.next();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, std::vector<std::string>{"mine"});
  EXPECT_EQ(program_.waiting(), 0u);
}

TEST_F(SingleInstanceOtherUser, SocketFileOfAnotherUserMakesTheCopyRunUnguarded) {
  // Another user's running copy: its socket accepts connections, but it is not ours.
  int theirs = bound_socket(socket_path());
  ASSERT_EQ(listen(theirs, 4), 0);
  ASSERT_EQ(chown(socket_path().c_str(), nobody_uid(), nobody_uid()), 0);
  ASSERT_EQ(fcntl(theirs, F_SETFL, O_NONBLOCK), 0);
  const ino_t inode = stat_of(socket_path()).st_ino;

  EXPECT_EQ(run_later_copy({"tolva-helper", "tolvahelper://x"}), kCopyRanOn);

  // Nothing was handed to it, and its file was neither replaced nor removed.
  EXPECT_LT(accept(theirs, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  const struct stat after = stat_of(socket_path());
  EXPECT_EQ(after.st_ino, inode);
  EXPECT_EQ(after.st_uid, nobody_uid());
  close(theirs);
}

TEST_F(SingleInstanceOtherUser, ListenerOfAnotherUserBehindOurFileGetsNothing) {
  // The file is ours, but the process that listens on it runs as nobody.
  int socket = bound_socket(socket_path());
  int ready[2], release[2], got[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  ASSERT_EQ(pipe(got), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody_uid()) != 0 || setuid(nobody_uid()) != 0) _exit(99);
    if (listen(socket, 4) != 0) _exit(98);
    fcntl(socket, F_SETFL, O_NONBLOCK);
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);  // until the parent is done
    // Report whether anything was handed over.
    char received = 0;
    int connection = accept(socket, nullptr, nullptr);
    if (connection >= 0 && read(connection, &byte, 1) > 0) received = 1;
    (void)!write(got[1], &received, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  close(got[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(socket);
  ASSERT_EQ(stat_of(socket_path()).st_uid, geteuid());

  EXPECT_EQ(run_later_copy({"tolva-helper", "tolvahelper://x"}), kCopyRanOn);

  ASSERT_EQ(write(release[1], &byte, 1), 1);
  char received = 1;
  ASSERT_EQ(read(got[0], &received, 1), 1);
  EXPECT_EQ(received, 0);
  waitpid(child, nullptr, 0);
  for (int fd : {ready[0], release[1], got[0]}) close(fd);
}

}  // namespace
}  // namespace shell
