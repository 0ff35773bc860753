// Bodies longer than one seal chunk through the real web view and isolation frame: they arrive
// in chunks, whole and in order, and so do the calls sent alongside them.
#include <gtest/gtest.h>

#include "isolation/isolation_crypto.hpp"
#include "support/live_shell.hpp"

namespace {

using shell::Bytes;
using shell::Json;

// Answers the body's length and a checksum that depends on the order of its bytes.
class SumFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "sum"; }
  void invoke(shell::Context&, shell::Invocation call) override {
    const Bytes body = call.payload.body.value_or(Bytes{});
    std::uint32_t sum = 0;
    for (std::uint8_t byte : body) sum = (sum * 31 + byte) & 0xffffff;
    call.respond.resolve(
        Json{{"length", body.size()}, {"sum", sum}, {"tag", call.payload.args.value("tag", 0)}});
  }
};

TEST(BridgeChunks, LongBodiesArriveWholeAndInOrder) {
  shell::Builder builder;
  builder.facility(std::make_unique<SumFacility>());
  auto live = shell::testing::LiveShell::start(std::move(builder), [](shell::Config& config) {
    shell::testing::grant(config, {"sum:bytes"});
  });
  ASSERT_TRUE(live.ok()) << live.message();
  const std::size_t chunk = shell::kIsolationChunkSize;
  const std::size_t sizes[] = {chunk - 4, 2 * chunk + 17, chunk, 3 * chunk};
  std::string script = "const sizes = [";
  for (std::size_t size : sizes) script += std::to_string(size) + ",";
  script += R"(];
    let chunked = 0;
    window.addEventListener('message', (event) => { if (event.data && event.data.chunked) chunked++; });
    const sumOf = (bytes) => { let s = 0; for (const b of bytes) s = (s * 31 + b) % 16777216; return s; };
    // Side by side, with a small call in between, as a page would.
    const calls = sizes.map((size, tag) => {
      const body = new Uint8Array(size);
      for (let i = 0; i < size; i++) body[i] = (i * 7 + (i >> 10)) & 255;
      const expected = {length: size, sum: sumOf(body), tag};
      return window.__SHELL__.invoke('sum:bytes', {tag}, body).then((got) => [got, expected]);
    });
    calls.push(window.__SHELL__.invoke('sum:bytes', {tag: 9}, new Uint8Array([1, 2]))
        .then((got) => [got, {length: 2, sum: 33, tag: 9}]));
    const results = await Promise.all(calls);
    return {chunked, wrong: results.filter(([got, expected]) => JSON.stringify(got) !== JSON.stringify(expected))};)";
  auto answer = (*live)->eval(script, std::chrono::seconds(120));
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer), Json::parse(R"({"chunked": 4, "wrong": []})"));
}

}  // namespace
