// The carrier's own rules on real descriptors: sealed memory files handed across a Unix socket as
// WebKit hands them between its processes, what a receiver refuses, which frames get the carrier,
// which requests it takes, and where the program finds its extension (or why it does without).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>

#include "core/bridge/carrier_rules.hpp"
#include "core/posix/shared_memory.hpp"
#include "facilities/updater/install_prefix.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::iota(out.begin(), out.end(), std::uint8_t{3});
  return out;
}

// Sends `fd` over one end of a socket pair and answers the descriptor the other end received.
Fd passed_across(int fd) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  Fd sender(ends[0]);
  Fd receiver(ends[1]);
  char byte = 'x';
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr out{};
  out.msg_iov = &data;
  out.msg_iovlen = 1;
  out.msg_control = control;
  out.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&out);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  EXPECT_EQ(::sendmsg(sender.get(), &out, 0), 1);

  alignas(cmsghdr) char received_control[CMSG_SPACE(sizeof(int))] = {};
  msghdr in{};
  in.msg_iov = &data;
  in.msg_iovlen = 1;
  in.msg_control = received_control;
  in.msg_controllen = sizeof received_control;
  EXPECT_EQ(::recvmsg(receiver.get(), &in, MSG_CMSG_CLOEXEC), 1);
  cmsghdr* got = CMSG_FIRSTHDR(&in);
  if (!got || got->cmsg_type != SCM_RIGHTS) return Fd();
  int received = -1;
  std::memcpy(&received, CMSG_DATA(got), sizeof(int));
  return Fd(received);
}

// The sender writes, seals and lets go of its descriptor; the receiver reads the same bytes, into
// a buffer of its own or one it holds.
TEST(CarrierMemory, ABodyPassedAcrossASocketArrivesWhole) {
  const auto sent = counting_bytes(3 * 1024 * 1024 + 5);
  Fd received;
  {
    auto memory = posix::sealed_memory_of(sent.data(), sent.size());
    ASSERT_TRUE(memory) << memory.message();
    received = passed_across(memory->get());
  }
  ASSERT_TRUE(received);
  auto bytes = posix::read_sealed_memory(received.get(), sent.size());
  ASSERT_TRUE(bytes) << bytes.message();
  EXPECT_EQ(*bytes, sent);

  std::vector<std::uint8_t> held(sent.size());
  ASSERT_TRUE(posix::read_sealed_memory_into(received.get(), held.data(), held.size()));
  EXPECT_EQ(held, sent);

  // A body in parts arrives as one run of bytes.
  const std::vector<posix::Piece> pieces{
      {sent.data(), 7}, {nullptr, 0}, {sent.data() + 7, sent.size() - 7}};
  auto joined = posix::sealed_memory_of(pieces);
  ASSERT_TRUE(joined) << joined.message();
  auto whole = posix::read_sealed_memory(passed_across(joined->get()).get(), sent.size());
  ASSERT_TRUE(whole) << whole.message();
  EXPECT_EQ(*whole, sent);

  auto empty = posix::sealed_memory_of(nullptr, 0);
  ASSERT_TRUE(empty);
  auto nothing = posix::read_sealed_memory(empty->get(), 0);
  ASSERT_TRUE(nothing) << nothing.message();
  EXPECT_TRUE(nothing->empty());
}

// A file the sender could still shrink, grow or change, one of another size than the message
// names, and anything that is no memory file are refused before a byte is read.
TEST(CarrierMemory, TheReceiverRefusesWhatIsNotASealedFileOfTheNamedSize) {
  const auto bytes = counting_bytes(4096);
  auto memory_with_seals = [&](int seals) {
    Fd fd(::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (seals) {
      EXPECT_EQ(::fcntl(fd.get(), F_ADD_SEALS, seals), 0);
    }
    return fd;
  };
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  Fd reader(ends[0]);
  Fd writer(ends[1]);
  auto sealed = posix::sealed_memory_of(bytes.data(), bytes.size());
  ASSERT_TRUE(sealed);

  struct Case {
    const char* what;
    Fd fd;
    std::size_t size;
    std::size_t limit;
    const char* error;
  };
  Case cases[] = {
      {"unsealed", memory_with_seals(0), 4096, posix::kSharedMemoryLimit,
       "the carried body is not sealed"},
      {"still writable", memory_with_seals(F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL), 4096,
       posix::kSharedMemoryLimit, "the carried body is not sealed"},
      {"shorter than named", posix::sealed_memory_of(bytes.data(), 4095).value(), 4096,
       posix::kSharedMemoryLimit, "the carried body does not have the size its message names"},
      {"longer than named", posix::sealed_memory_of(bytes.data(), 4096).value(), 100,
       posix::kSharedMemoryLimit, "the carried body does not have the size its message names"},
      {"over the limit", posix::sealed_memory_of(bytes.data(), 4096).value(), 4096, 4095,
       "the carried body is larger than allowed"},
      {"a device", Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)), 4096, posix::kSharedMemoryLimit,
       "the carried body is not a memory file"},
      {"a pipe", std::move(reader), 4096, posix::kSharedMemoryLimit,
       "the carried body is not a memory file"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = posix::read_sealed_memory(c.fd.get(), c.size, c.limit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.message(), c.error);
    std::vector<std::uint8_t> held(c.size);
    auto into = posix::read_sealed_memory_into(c.fd.get(), held.data(), c.size, c.limit);
    ASSERT_FALSE(into);
    EXPECT_EQ(into.message(), c.error);
  }
  // A sealed file cannot be changed by its sender any more.
  EXPECT_NE(::write(sealed->get(), "x", 1), 1);
  EXPECT_NE(::ftruncate(sealed->get(), 10), 0);
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_WRITE, MAP_SHARED, sealed->get(), 0), MAP_FAILED);
}

TEST(CarrierRules, OnlyTheTopFrameOfTheProgramsOwnPagesGetsTheCarrier) {
  struct Case {
    const char* uri;
    bool main_frame;
    bool offered;
  };
  const Case cases[] = {
      {"app://localhost/", true, true},
      {"app://localhost/index.html#/settings", true, true},
      {"app://localhost", true, true},
      {"app://localhost/", false, false},
      {"app://localhost.evil/", true, false},
      {"app://localhostx/", true, false},
      {"isolation-1234://localhost/index.html", true, false},
      {"http://localhost/", true, false},
      {"about:blank", true, false},
      {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(carrier_offered_to(c.uri, c.main_frame, kAppOrigin), c.offered);
  }
  EXPECT_FALSE(carrier_offered_to("app://localhost/", true, ""));
}

TEST(CarrierRules, TheCarrierTakesBridgeCallsAndParkedAnswersOnly) {
  struct Case {
    const char* path;
    const char* method;
    bool taken;
  };
  const Case cases[] = {
      {"/.shell/ipc/fs%3Awrite-file", "POST", true},
      {"/.shell/chunks/http%3Afetch", "POST", true},
      {"/.shell/result/1234", "GET", true},
      {"/.shell/ipc/fs%3Awrite-file", "GET", false},
      {"/.shell/result/1234", "POST", false},
      {"/.shell/ipc/", "POST", false},
      {"/.shell/result/", "GET", false},
      {"/.shell/ipc/a/b", "POST", false},
      {"/.shell/result/../index.html", "GET", false},
      {"/index.html", "GET", false},
      {"/assets/app.js", "GET", false},
      {"/.shell/other/x", "POST", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(carrier_takes(c.path, c.method), c.taken);
  }
}

// The build folder and an install prefix each have the extension in their place; without it, or
// with something else in its place, there is none and the reason names the file.
TEST(CarrierRules, TheExtensionIsFoundBesideTheBuildOrInTheInstallPrefixOrTheReasonSaysWhyNot) {
  testing::TempDir temp;
  const std::string identifier = "com.example.app";
  auto place = [](const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "module";
  };
  const fs::path build = temp.path() / "build";
  place(build / "web-extensions" / kCarrierFileName);
  auto found = carrier_folder(build / "program", identifier);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, build / "web-extensions");

  const fs::path prefix = temp.path() / "prefix";
  place(prefix / "lib" / identifier / "web-extensions" / kCarrierFileName);
  found = carrier_folder(prefix / "bin" / "program", identifier);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, prefix / "lib" / identifier / "web-extensions");

  const fs::path bare = temp.path() / "bare";
  fs::create_directories(bare / "web-extensions" / kCarrierFileName);  // a folder in its place
  found = carrier_folder(bare / "program", identifier);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.message(), "the web-process extension " +
                                 (bare / "web-extensions" / kCarrierFileName).string() +
                                 " is missing");
  const fs::path other = temp.path() / "other";
  fs::create_directories(other / "bin");
  found = carrier_folder(other / "bin" / "program", identifier);
  ASSERT_FALSE(found);
  EXPECT_NE(found.message().find((other / "lib" / identifier).string()), std::string::npos);
}

// The install script lays the extension out where the installed program looks for it, and lists
// it among the program's files, so the update's prefix check takes it for one of them.
TEST(CarrierRules, TheInstallLayoutCarriesTheExtensionAndThePrefixCheckTakesIt) {
  testing::TempDir temp;
  const std::string identifier = "com.brenmark.tolva-helper";
  const fs::path build = temp.path() / "build";
  fs::create_directories(build / "web-extensions");
  std::ofstream(build / "web-extensions" / kCarrierFileName) << "module";
  std::ofstream(build / "tolva-helper") << "#!/bin/sh\n";
  fs::permissions(build / "tolva-helper", fs::perms(0755));
  const fs::path prefix = temp.path() / "prefix";
  const std::string command =
      "'" + (fs::path(TOLVA_SOURCE_DIR) / "scripts" / "install-layout").string() + "' '" +
      prefix.string() + "' '" + (build / "tolva-helper").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path installed = prefix / "bin" / "tolva-helper";
  auto found = carrier_folder(installed, identifier);
  ASSERT_TRUE(found) << found.message();
  EXPECT_EQ(*found, prefix / "lib" / identifier / "web-extensions");
  auto checked = updater::find_install_prefix(installed, identifier);
  ASSERT_TRUE(checked) << checked.message();
  EXPECT_EQ(*checked, prefix);
}

}  // namespace
}  // namespace shell
