#include "bridge/dispatcher.hpp"

#include <cstring>

#include "runtime/page_loads.hpp"

namespace shell {

Result<Payload> decode_payload(std::string_view payload_type, Bytes plaintext) {
  Payload payload;
  if (payload_type == "json") {
    if (plaintext.empty()) return payload;
    Json args = Json::parse(plaintext.begin(), plaintext.end(), nullptr, false);
    if (args.is_discarded()) return make_error("invalid bridge message: arguments are not JSON");
    if (!args.is_null()) payload.args = std::move(args);
    return payload;
  }
  if (payload_type == "bytes") {
    if (plaintext.size() < 4) return make_error("invalid bridge message: truncated body");
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | plaintext[static_cast<std::size_t>(i)];
    if (plaintext.size() - 4 < length) return make_error("invalid bridge message: truncated body");
    auto args_begin = plaintext.begin() + 4;
    auto args_end = args_begin + length;
    if (length > 0) {
      Json args = Json::parse(args_begin, args_end, nullptr, false);
      if (args.is_discarded()) return make_error("invalid bridge message: arguments are not JSON");
      if (!args.is_null()) payload.args = std::move(args);
    }
    // Reuse the buffer: move the tail to the front rather than copying 50 MB.
    std::size_t header = 4 + length;
    std::memmove(plaintext.data(), plaintext.data() + header, plaintext.size() - header);
    plaintext.resize(plaintext.size() - header);
    payload.body = std::move(plaintext);
    return payload;
  }
  return make_error("invalid bridge message: unknown payload type " + std::string(payload_type));
}

Bytes encode_payload(const Payload& payload) {
  std::string args = payload.args.dump();
  if (!payload.body) return Bytes(args.begin(), args.end());
  Bytes out;
  out.reserve(4 + args.size() + payload.body->size());
  auto length = static_cast<std::uint32_t>(args.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), args.begin(), args.end());
  out.insert(out.end(), payload.body->begin(), payload.body->end());
  return out;
}

Dispatcher::Dispatcher(Context& context, IsolationKey key) : context_(context), key_(key) {}

void Dispatcher::add_facility(Facility& facility) {
  facilities_[std::string(facility.name())] = &facility;
}

void Dispatcher::set_program_commands(CommandHandler handler) {
  program_commands_ = std::move(handler);
}

void Dispatcher::dispatch(BridgeMessage message, Responder respond) {
  auto plain = open_sealed_message(key_, message.sealed_body);
  if (!plain) {
    respond.reject(plain.message());
    return;
  }
  auto payload = decode_payload(message.payload_type, std::move(plain).value());
  if (!payload) {
    respond.reject(payload.message());
    return;
  }
  route(std::move(message.command), std::move(payload).value(), message.caller, std::move(respond));
}

void Dispatcher::route(std::string command, Payload payload, const Caller& caller,
                       Responder respond) {
  // What the call opens, now or from the work it starts, belongs to the calling page load.
  ServingPage serving(caller.page_load);
  auto colon = command.find(':');
  if (colon == std::string::npos) {
    Invocation call{command, command, std::move(payload), caller, {}, respond};
    if (program_commands_) {
      program_commands_(context_, std::move(call));
    } else {
      respond.reject(unknown_operation(call));
    }
    return;
  }
  auto scope = context_.acl().authorize(command, caller.window, caller.local_content);
  if (!scope) {
    respond.reject(scope.message());
    return;
  }
  auto facility = facilities_.find(std::string_view(command).substr(0, colon));
  if (facility == facilities_.end()) {
    respond.reject("Command " + command + " not found");
    return;
  }
  Invocation call{command, command.substr(colon + 1), std::move(payload),
                  caller,  std::move(scope).value(),  respond};
  facility->second->invoke(context_, std::move(call));
}

}  // namespace shell
