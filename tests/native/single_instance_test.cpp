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

#include "facilities/single_instance/handover_listener.hpp"
#include "facilities/single_instance/own_folder.hpp"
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

  // The arguments of the next hand-over; a marker when none comes.
  std::vector<std::string> next_args() {
    auto handover = next();
    return handover ? handover->args : std::vector<std::string>{"(nothing handed over)"};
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
  // Where single_instance_copy and the first copy go when another user holds socket_path().
  std::filesystem::path own_folder() const { return dir_.path() / "own"; }
  std::filesystem::path own_socket_path() const {
    return own_folder() / "com_brenmark_tolva_helper_si.sock";
  }

  // Sets up this process as the first copy.
  void start_first_copy() {
    SingleInstanceOptions options;
    options.identifier = kIdentifier;
    options.folder = dir_.path();
    options.own_folder = own_folder();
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
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"second"});
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"third"});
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

// A peer of this user that connects and says nothing, holding its end open.
int silent_peer(const std::filesystem::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = address_of(path);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// Whether the listener has closed its end of `fd`, waiting at most `timeout_ms`.
bool closed_by_listener(int fd, int timeout_ms) {
  pollfd ends{fd, POLLIN, 0};
  if (poll(&ends, 1, timeout_ms) <= 0) return false;
  char byte;
  return read(fd, &byte, 1) == 0;
}

TEST_F(SingleInstanceGuard, ASilentPeerHoldsUpNoHandOverAndIsDroppedAfterItsTime) {
  start_first_copy();
  const auto connected = std::chrono::steady_clock::now();
  int silent = silent_peer(socket_path());
  EXPECT_EQ(run_later_copy({"after the silent one"}), 0);
  auto handover = program_.next();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, std::vector<std::string>{"after the silent one"});
  // Arrived while the silent peer was still being waited for, not after it was given up.
  if (std::chrono::steady_clock::now() - connected < single_instance::kHandoverReadTimeout) {
    EXPECT_FALSE(closed_by_listener(silent, 0));
  }
  const int bound_ms = 4 * static_cast<int>(single_instance::kHandoverReadTimeout.count());
  EXPECT_TRUE(closed_by_listener(silent, bound_ms)) << "the silent peer is never dropped";
  close(silent);
  EXPECT_EQ(program_.waiting(), 0u);
  EXPECT_EQ(run_later_copy({"later"}), 0);
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"later"});
}

TEST_F(SingleInstanceGuard, MoreSilentPeersThanAreReadAtOnceOnlyDelayAHandOver) {
  start_first_copy();
  std::vector<int> silent;
  for (std::size_t i = 0; i < single_instance::kMaxPendingHandovers + 4; ++i) {
    silent.push_back(silent_peer(socket_path()));
  }
  EXPECT_EQ(run_later_copy({"behind them"}), 0);
  auto handover = program_.next();
  ASSERT_TRUE(handover) << "the hand-over waits behind the silent peers for good";
  EXPECT_EQ(handover->args, std::vector<std::string>{"behind them"});
  for (int fd : silent) close(fd);
}

// --- this user's own folder ----------------------------------------------------------------

TEST(SingleInstanceOwnFolder, TakesTheRuntimeFolderOnlyWhenItIsPrivate) {
  TempDir dir;
  const auto runtime = dir.path() / "runtime";
  const auto fallback = dir.path() / "cache" / "instance";
  std::filesystem::create_directory(runtime);
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  EXPECT_EQ(single_instance::find_own_folder(runtime.c_str(), fallback), runtime);
  EXPECT_EQ(single_instance::make_own_folder(runtime.c_str(), fallback), runtime);
  EXPECT_FALSE(std::filesystem::exists(fallback));

  // Open to others, relative, missing or a link: the fallback, made private.
  ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
  std::filesystem::create_directory_symlink(runtime, dir.path() / "runtime-link");
  const std::string link = (dir.path() / "runtime-link").string();
  for (const char* unfit : {runtime.c_str(), "relative/runtime", "/nonexistent/runtime",
                            link.c_str(), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(unfit ? unfit : "unset");
    std::filesystem::remove_all(dir.path() / "cache");
    EXPECT_EQ(single_instance::find_own_folder(unfit, fallback), std::nullopt);
    EXPECT_EQ(single_instance::make_own_folder(unfit, fallback), fallback);
    EXPECT_EQ(stat_of(fallback).st_mode & 0777, 0700u);
    EXPECT_EQ(single_instance::find_own_folder(unfit, fallback), fallback);
  }
}

TEST(SingleInstanceOwnFolder, NarrowsAnOpenFallbackOfItsOwnAndRefusesALink) {
  TempDir dir;
  const auto fallback = dir.path() / "instance";
  std::filesystem::create_directory(fallback);
  ASSERT_EQ(chmod(fallback.c_str(), 0777), 0);
  EXPECT_EQ(single_instance::find_own_folder(nullptr, fallback), std::nullopt);
  EXPECT_EQ(single_instance::make_own_folder(nullptr, fallback), fallback);
  EXPECT_EQ(stat_of(fallback).st_mode & 0777, 0700u);

  const auto elsewhere = dir.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  ASSERT_EQ(chmod(elsewhere.c_str(), 0700), 0);
  std::filesystem::create_directory_symlink(elsewhere, dir.path() / "linked");
  EXPECT_EQ(single_instance::make_own_folder(nullptr, dir.path() / "linked"), std::nullopt);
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
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"mine"});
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

// Another user's running copy at the shared path: its socket accepts connections, but it is not
// ours. Answers its listening descriptor (non-blocking).
int plant_socket_of_nobody(const std::filesystem::path& path) {
  int theirs = bound_socket(path);
  EXPECT_EQ(listen(theirs, 4), 0);
  EXPECT_EQ(chown(path.c_str(), nobody_uid(), nobody_uid()), 0);
  EXPECT_EQ(fcntl(theirs, F_SETFL, O_NONBLOCK), 0);
  return theirs;
}

TEST_F(SingleInstanceOtherUser, SocketFileOfAnotherUserIsLeftAloneAndGetsNothing) {
  int theirs = plant_socket_of_nobody(socket_path());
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

TEST_F(SingleInstanceOtherUser, ASocketOfAnotherUserMovesTheGuardToThisUsersOwnFolder) {
  int theirs = plant_socket_of_nobody(socket_path());
  start_first_copy();
  EXPECT_EQ(stat_of(own_folder()).st_mode & 0777, 0700u);
  EXPECT_EQ(stat_of(own_socket_path()).st_mode & 0777, 0600u);

  // Every later launch finds it there and hands over; the other user's copy gets nothing.
  EXPECT_EQ(run_later_copy({"tolva-helper", "tolvahelper://second"}), 0);
  auto handover = program_.next();
  ASSERT_TRUE(handover);
  EXPECT_EQ(handover->args, (std::vector<std::string>{"tolva-helper", "tolvahelper://second"}));
  EXPECT_EQ(run_later_copy({"third"}), 0);
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"third"});
  EXPECT_LT(accept(theirs, nullptr, nullptr), 0);
  EXPECT_EQ(stat_of(socket_path()).st_uid, nobody_uid());

  first_->shutdown(context_);
  first_.reset();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(own_socket_path())));
  close(theirs);
}

TEST_F(SingleInstanceOtherUser, ACopyInItsOwnFolderIsFoundOnceTheSharedPathIsFreeAgain) {
  int theirs = plant_socket_of_nobody(socket_path());
  start_first_copy();
  close(theirs);
  ASSERT_EQ(unlink(socket_path().c_str()), 0);  // the other user's copy ended
  EXPECT_EQ(run_later_copy({"later"}), 0);
  EXPECT_EQ(program_.next_args(), std::vector<std::string>{"later"});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket_path())));
}

TEST_F(SingleInstanceOtherUser, AnOwnFolderOfAnotherUserIsNotUsed) {
  int theirs = plant_socket_of_nobody(socket_path());
  std::filesystem::create_directory(own_folder());
  ASSERT_EQ(chmod(own_folder().c_str(), 0700), 0);
  ASSERT_EQ(chown(own_folder().c_str(), nobody_uid(), nobody_uid()), 0);
  start_first_copy();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(own_socket_path())));
  EXPECT_EQ(run_later_copy({"unguarded"}), kCopyRanOn);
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
