// Page nonces and the tickets of parked byte answers come from the secure random source alone:
// when it fails, the page request and the call fail with its cause, rather than falling back to
// a weaker generator.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>

#include "support/live_shell.hpp"

namespace {

using shell::Json;

// Answers `count` bytes.
class BytesFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "bytes"; }
  void invoke(shell::Context&, shell::Invocation call) override {
    call.respond.resolve_bytes(shell::Bytes(call.payload.args.value("count", 0u), 7));
  }
};

// The program's pages plus one that needs a nonce (the isolation page, under the app scheme).
struct AssetsWithANoncedPage {
  std::vector<shell::AssetEntry> entries;
  shell::AssetTable table;

  explicit AssetsWithANoncedPage(const shell::Config& config) : table(*config.assets) {
    entries.assign(config.assets->entries.begin(), config.assets->entries.end());
    entries.push_back({"/nonced.html", config.isolation.assets->find("/index.html")->brotli});
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    table.entries = entries;
  }
};

// From here on getrandom fails on the calling thread (the main thread, which serves the web
// view's requests and parks answers) with ENOSYS; other threads and the web process are spared.
bool break_secure_random_on_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class SecureRandomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Builder builder;
    builder.facility(std::make_unique<BytesFacility>());
    auto started = shell::testing::LiveShell::start(std::move(builder), [&](shell::Config& config) {
      shell::testing::grant(config, {"bytes:some"});
      assets = std::make_unique<AssetsWithANoncedPage>(config);
      config.assets = &assets->table;
    });
    ASSERT_TRUE(started.ok()) << started.message();
    live = std::move(started).value();
    // Opened first, while the source still works: the frame seals the calls below.
    ASSERT_TRUE(
        live->eval("await window.__SHELL__.invoke('bytes:some', {count: 1}); return 1;").ok());
    ASSERT_TRUE(break_secure_random_on_this_thread());
  }

  std::unique_ptr<AssetsWithANoncedPage> assets;
  std::unique_ptr<shell::testing::LiveShell> live;
};

const std::string kCause =
    "secure random source unavailable: Function not implemented (os error 38)";

TEST_F(SecureRandomTest, APageNeedingANonceIsNotServed) {
  auto answer = live->eval(R"(
    const response = await fetch('/nonced.html', {cache: 'no-store'});
    return [response.status, await response.text()];)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer), Json::array({500, "failed to draw a page nonce: " + kCause}));
}

TEST_F(SecureRandomTest, AByteAnswerIsNotParkedUnderAWeakTicket) {
  auto answer = live->eval(R"(
    try { await window.__SHELL__.invoke('bytes:some', {count: 70000}); return 'resolved'; }
    catch (e) { return e; })");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer), "failed to draw a ticket for the answer: " + kCause);
}

}  // namespace
