// Routes one bridge message: opens it with the isolation key under the command and payload type it
// came with, refuses a counter its page load already used, checks the permission table, and hands
// it to the facility named by its prefix or to the program's own command handler.
//
// Wire form of a message body (after opening): for payload type "json" the UTF-8 text of the
// argument object; for "bytes" a 4-byte little-endian length, that many bytes of argument JSON,
// then the raw body.
#pragma once

#include <map>
#include <string>

#include "isolation/isolation_crypto.hpp"
#include "isolation/replay_window.hpp"
#include "runtime/page_loads.hpp"
#include "shell/app.hpp"

namespace shell {

struct BridgeMessage {
  std::string command;
  Caller caller;
  std::string payload_type;  // "json" or "bytes"
  Bytes sealed_body;         // counter || nonce || ciphertext || tag
  bool chunked = false;      // sealed in chunks: counter || (nonce || ciphertext || tag)…
};

// Arguments nested deeper than this are refused while decoding.
inline constexpr std::size_t kMaxArgumentDepth = 256;

Result<Payload> decode_payload(std::string_view payload_type, Bytes plaintext);
// The inverse, for tests and benchmarks.
Bytes encode_payload(const Payload& payload);

class Dispatcher {
 public:
  Dispatcher(Context& context, IsolationKey key);

  void add_facility(Facility& facility);
  void set_program_commands(CommandHandler handler);
  // Main thread only. An exception thrown while handling the call rejects it with its text.
  void dispatch(BridgeMessage message, Responder respond);
  // The page load is over: its counters go with it.
  void end_page_load(PageLoadId load);

 private:
  void open_and_route(BridgeMessage message, const Responder& respond);
  void route(std::string command, Payload payload, const Caller& caller, const Responder& respond);

  Context& context_;
  IsolationKey key_;
  std::map<std::string, Facility*, std::less<>> facilities_;
  CommandHandler program_commands_;
  std::map<PageLoadId, ReplayWindow> replay_windows_;
};

}  // namespace shell
