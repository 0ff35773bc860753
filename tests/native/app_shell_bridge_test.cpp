// The command bridge through the real web view: JSON and bytes pass unchanged in both directions,
// every message goes through the isolation frame, and the permission table is enforced.
#include <gtest/gtest.h>

#include <mutex>

#include "support/live_shell.hpp"

namespace {

using shell::Bytes;
using shell::Json;

// Answers what it was given; remembers the last body it received.
class EchoFacility final : public shell::Facility {
 public:
  // The tests call this facility as 'echo:<operation>', and invoke below dispatches on that
  // operation part.
  std::string_view name() const override { return "echo"; }
  // Each branch responds once and returns at once, so no call gets a second answer or falls
  // through to the unknown-operation rejection at the end.
  void invoke(shell::Context&, shell::Invocation call) override {
    if (call.operation == "json")
      return call.respond.resolve(call.payload.args.value("value", Json()));
    if (call.operation == "bytes") {
      {
        std::lock_guard lock(mutex);
        // A call without a body is recorded as empty bytes rather than left as the previous call's
        // body.
        last_body = call.payload.body.value_or(Bytes{});
        last_args = call.payload.args;
      }
      // The same absent-body rule applies to the answer, so a call with an empty body still gets a
      // byte answer back.
      return call.respond.resolve_bytes(call.payload.body.value_or(Bytes{}));
    }
    // This fixed text is what RefusalsArriveAsTheirTexts expects verbatim for echo:fail.
    if (call.operation == "fail") return call.respond.reject("echo failed: on purpose");
    if (call.operation == "repeat") {
      // Builds `count` bytes where byte i is i % 251, so byte 250 is 250, byte 251 is 0 and byte
      // 252 is 1; the page script checks exactly this pattern.
      Bytes out(call.payload.args.value("count", 0u));
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i % 251);
      return call.respond.resolve_bytes(std::move(out));
    }
    // Operations other than the four above are rejected with the shell's unknown-operation text.
    call.respond.reject(shell::unknown_operation(call));
  }
  // Guards last_body and last_args, which invoke writes on the thread serving the call and the
  // test reads from its own thread.
  std::mutex mutex;
  Bytes last_body;
  Json last_args;
};

// One live shell serves the whole suite, so every test shares the same web view and the same
// EchoFacility.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto facility = std::make_unique<EchoFacility>();
    // The raw pointer is taken before ownership moves into the builder; it stays usable because
    // the shell below is never destroyed.
    echo = facility.get();
    shell::Builder builder;
    builder.facility(std::move(facility));
    // The fallback for commands that no facility claims; it produces the "Command nosuch not
    // found" text the refusal test expects.
    builder.commands([](shell::Context&, shell::Invocation call) {
      call.respond.reject("Command " + call.command + " not found");
    });
    auto started = shell::testing::LiveShell::start(std::move(builder), [](shell::Config& config) {
      // Only these four echo operations are granted, so echo:hide and window:hide are refused by
      // the permission table.
      shell::testing::grant(config, {"echo:json", "echo:bytes", "echo:fail", "echo:repeat"});
    });
    ASSERT_TRUE(started.ok()) << started.message();
    // release() leaves the shell alive until the process exits, which keeps `live` and `echo`
    // valid for every test.
    live = std::move(started).value().release();
  }

  static shell::testing::LiveShell* live;
  static EchoFacility* echo;
};

shell::testing::LiveShell* BridgeTest::live = nullptr;
EchoFacility* BridgeTest::echo = nullptr;

// The value mixes non-ASCII text, escaped quotes, U+2028, an emoji, a negative number, a fraction,
// 1e300 and nested null, booleans and an empty object; both sides are parsed before comparison, so
// only the values must match, not their spelling.
TEST_F(BridgeTest, JsonValuesRoundTripUnchanged) {
  const std::string value =
      R"({"text":"Grüße — \"q\" \u2028 😀","n":[0,-1,2.5,1e300],"nested":{"a":[null,true,false,{}]}})";
  // The JSON text is spliced into the script as a JavaScript literal and handed to the facility as
  // the "value" argument.
  auto answer = live->eval("const v = " + value +
                           "; return await window.__SHELL__.invoke('echo:json', {value: v});");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer), Json::parse(value));
}

// The pattern (i * 7 + (i >> 8)) & 255 shifts with the high byte of the index; for example i = 256
// gives (1792 + 1) & 255 = 1, so each value appears at many offsets over the 1 MiB body.
TEST_F(BridgeTest, BytesTravelAsBytesBothWays) {
  // Every byte value, several times over, with the arguments alongside.
  auto answer = live->eval(R"(
    const sent = new Uint8Array(1 << 20);
    for (let i = 0; i < sent.length; i++) sent[i] = (i * 7 + (i >> 8)) & 255;
    const got = await window.__SHELL__.invoke('echo:bytes', {path: '/x'}, sent.slice());
    if (!(got instanceof Uint8Array)) return 'not bytes: ' + typeof got;
    if (got.length !== sent.length) return 'length ' + got.length;
    for (let i = 0; i < sent.length; i++) if (got[i] !== sent[i]) return 'differs at ' + i;
    return 'same';)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  // eval answers with JSON text, so the returned string arrives with its quotes.
  EXPECT_EQ(*answer, "\"same\"");
  // Besides the round trip, the native side's copy of the body is checked byte by byte under the
  // facility's mutex.
  std::lock_guard lock(echo->mutex);
  ASSERT_EQ(echo->last_body.size(), 1u << 20);
  for (std::size_t i = 0; i < echo->last_body.size(); ++i) {
    ASSERT_EQ(echo->last_body[i], static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 255)) << i;
  }
  // The arguments arrive separately from the body, as the single object the page passed.
  EXPECT_EQ(echo->last_args, Json({{"path", "/x"}}));
}

// The counts cover tiny answers (0 to 3 bytes), the adjacent sizes 65536 and 65537, and a large
// one of 300000 bytes; each must arrive as a Uint8Array of that length holding the i % 251
// pattern.
TEST_F(BridgeTest, BytesAnswerAJsonCall) {
  // Small answers come inside the reply, large ones by a second fetch: both sides of the line.
  auto answer = live->eval(R"(
    const results = [];
    for (const count of [0, 1, 2, 3, 65536, 65537, 300000]) {
      const got = await window.__SHELL__.invoke('echo:repeat', {count});
      let verdict = 'same';
      if (!(got instanceof Uint8Array) || got.length !== count) verdict = 'wrong shape';
      else for (let i = 0; i < got.length; i++) if (got[i] !== i % 251) { verdict = 'differs at ' + i; break; }
      results.push(count + ': ' + verdict);
    }
    return results;)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer), Json({"0: same", "1: same", "2: same", "3: same", "65536: same",
                                        "65537: same", "300000: same"}));
}

// A zero-length body must still come back as a Uint8Array of length 0, not as null or a JSON
// value.
TEST_F(BridgeTest, EmptyBodyIsStillBytes) {
  auto answer = live->eval(R"(
    const got = await window.__SHELL__.invoke('echo:bytes', {}, new Uint8Array(0));
    return [got instanceof Uint8Array, got.length];)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, "[true,0]");
}

// The four cases are a facility's own rejection, an ungranted operation of a granted facility, an
// ungranted command of another facility, and a command that reaches the fallback handler.
TEST_F(BridgeTest, RefusalsArriveAsTheirTexts) {
  struct Case {
    const char* command;
    const char* expected;
  } cases[] = {
      {"echo:fail", "echo failed: on purpose"},
      {"echo:hide", "Command echo:hide not allowed by ACL"},
      {"window:hide", "Command window:hide not allowed by ACL"},
      {"nosuch", "Command nosuch not found"},
  };
  for (const auto& c : cases) {
    // The script's catch returns the rejection value itself, so a text rejection is compared as
    // the JSON string that Json(expected).dump() produces.
    auto answer = live->eval(std::string("try { await window.__SHELL__.invoke('") + c.command +
                             "', {}); return 'resolved'; } catch (e) { return e; }");
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(*answer, Json(c.expected).dump()) << c.command;
  }
}

// The body is padded to 64 bytes so it is long enough to pass as sealed; posting it straight to
// the IPC endpoint must fail decryption with status 400 rather than reach echo:json.
TEST_F(BridgeTest, MessagesThatBypassTheIsolationFrameAreRefused) {
  auto answer = live->eval(R"(
    // Long enough to hold a nonce and a tag: a plain message posing as a sealed one.
    const body = new TextEncoder().encode(JSON.stringify({value: 1}).padEnd(64, ' '));
    const response = await fetch('/.shell/ipc/echo:json',
        {method: 'POST', headers: {'Shell-Payload': 'json'}, body});
    return [response.status, await response.text()];)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  auto result = Json::parse(*answer);
  // The endpoint answers with a status and a plain-text reason, checked separately.
  EXPECT_EQ(result[0], 400);
  EXPECT_EQ(result[1], "isolation message could not be decrypted");
}

// Captures the sealed form of one echo:json call as the frame posts it back, once the call is done.
constexpr const char* kCaptureSealed = R"(
  const captured = new Promise((resolve) => {
    const take = (event) => {
      if (!event.data || event.data.type !== 'sealed') return;
      window.removeEventListener('message', take);
      const m = event.data;
      resolve({cmd: m.cmd, contentType: m.contentType, sealed: new Uint8Array(m.sealed)});
    };
    window.addEventListener('message', take);
  });
  await window.__SHELL__.invoke('echo:json', {value: 'first'});
  const sealedMessage = await captured;
  const base64 = (bytes) => btoa(String.fromCharCode(...bytes));
  // Posts it straight to the native side, around the frame, as the given command and type.
  const post = async (cmd, payload) => JSON.parse(await window.webkit.messageHandlers.shellIpc.postMessage(
      {cmd, payload, sealed: base64(sealedMessage.sealed)}));
)";

// After the frame's own call has used the sealed message, posting the same bytes again, once as a
// script message and once as a request, must both be refused with the replay text.
TEST_F(BridgeTest, ASealedMessagePostedAgainIsRefused) {
  auto answer = live->eval(std::string(kCaptureSealed) + R"(
    const byScriptMessage = await post(sealedMessage.cmd, sealedMessage.contentType);
    const response = await fetch('/.shell/ipc/' + sealedMessage.cmd,
        {method: 'POST', headers: {'Shell-Payload': sealedMessage.contentType}, body: sealedMessage.sealed});
    return [byScriptMessage, response.status, await response.text()];)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(Json::parse(*answer),
            Json::parse(R"([{"error": "isolation message was replayed or arrived too late"}, 400,
                            "isolation message was replayed or arrived too late"])"));
}

// The unchanged sealed bytes, posted under another command or as a bytes payload, must fail
// decryption, so the command and the payload type both take part in opening the message.
TEST_F(BridgeTest, ASealedMessageUnderAnotherCommandOrPayloadTypeIsRefused) {
  auto answer = live->eval(std::string(kCaptureSealed) + R"(
    return [await post('echo:fail', sealedMessage.contentType), await post(sealedMessage.cmd, 'bytes')];)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  const Json refused = {{"error", "isolation message could not be decrypted"}};
  EXPECT_EQ(Json::parse(*answer), Json::array({refused, refused}));
}

// Even calls go as JSON and odd ones as bytes; Promise.all keeps the order of the calls array
// whatever order the answers arrive in, and byte answers are reduced to their single byte, so the
// result must be 0 to 39.
TEST_F(BridgeTest, CallsThatOvertakeEachOtherAllArrive) {
  // Byte calls travel as requests and JSON calls as script messages: their order may change.
  auto answer = live->eval(R"(
    const calls = [];
    for (let i = 0; i < 40; i++) {
      calls.push(i % 2 ? window.__SHELL__.invoke('echo:bytes', {}, new Uint8Array([i]))
                       : window.__SHELL__.invoke('echo:json', {value: i}));
    }
    const got = await Promise.all(calls);
    return got.map((v) => (v instanceof Uint8Array ? v[0] : v));)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  Json expected = Json::array();
  for (int i = 0; i < 40; ++i) expected.push_back(i);
  EXPECT_EQ(Json::parse(*answer), expected);
}

// Events are emitted one after another, each awaited, and the 100 ms wait lets the last deliveries
// land before the list is read; the channel must see 0 to 49 in emit order.
TEST_F(BridgeTest, ChannelsDeliverNativeEventsInOrder) {
  auto answer = live->eval(R"(
    const seen = [];
    const channel = window.__SHELL__.registerChannel((m) => seen.push(m.payload));
    await window.__SHELL__.invoke('event:listen', {event: 'test://order', handler: channel.arg});
    for (let i = 0; i < 50; i++) await window.__SHELL__.invoke('event:emit', {event: 'test://order', payload: i});
    await new Promise((r) => setTimeout(r, 100));
    return seen;)");
  ASSERT_TRUE(answer.ok()) << answer.message();
  Json expected = Json::array();
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(Json::parse(*answer), expected);
}

}  // namespace
