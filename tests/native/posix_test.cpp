// The shared POSIX helpers on real descriptors: whole reads of files and pipes, and the cause text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <numeric>
#include <thread>

#include "core/posix/io.hpp"
#include "core/posix/os_error.hpp"
#include "support/fake_context.hpp"

namespace shell {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::iota(out.begin(), out.end(), std::uint8_t{0});
  return out;
}

// A pipe has no size to read ahead of: everything up to its end arrives all the same.
TEST(PosixIo, ReadAllTakesAPipeToItsEndWhileAnotherThreadWritesIt) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  posix::Fd reader(ends[0]);
  posix::Fd writer(ends[1]);
  const auto sent = counting_bytes(1024 * 1024 + 17);  // well over a pipe's buffer

  std::thread writing([&] {
    EXPECT_EQ(posix::write_all(writer.get(), sent.data(), sent.size()), 0);
    writer = posix::Fd();
  });
  auto received = posix::read_all(reader.get());
  writing.join();
  ASSERT_TRUE(received.ok()) << posix::os_cause(received.error);
  EXPECT_EQ(received.value, sent);
}

TEST(PosixIo, ReadAllStartsAtTheDescriptorsPositionAndFailuresGiveTheErrno) {
  testing::TempDir temp;
  const auto path = temp.path() / "file";
  std::ofstream(path) << "0123456789";
  posix::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  ASSERT_EQ(::lseek(file.get(), 4, SEEK_SET), 4);
  auto rest = posix::read_all(file.get());
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(std::string(rest.value.begin(), rest.value.end()), "456789");

  posix::Fd folder(::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(posix::read_all(folder.get()).error, EISDIR);
  EXPECT_EQ(posix::write_all(folder.get(), "x"), EBADF);
  EXPECT_EQ(posix::os_cause(ENOENT), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace shell
