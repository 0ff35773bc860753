#include "bridge/dispatcher.hpp"

#include <cstring>

#include "runtime/guarded_task.hpp"
#include "runtime/page_loads.hpp"

namespace shell {

namespace {

// Whether the JSON text opens more than `limit` arrays and objects inside each other. Counted
// before parsing: a value nested without bound would exhaust the stack of whatever walks it later.
bool nested_deeper_than(Bytes::const_iterator begin, Bytes::const_iterator end, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (auto it = begin; it != end; ++it) {
    const auto c = static_cast<char>(*it);
    if (in_string) {
      if (c == '\\') {
        if (++it == end) break;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<Json> parse_args(Bytes::const_iterator begin, Bytes::const_iterator end) {
  if (nested_deeper_than(begin, end, kMaxArgumentDepth)) {
    return make_error("invalid bridge message: arguments are nested deeper than " +
                      std::to_string(kMaxArgumentDepth) + " levels");
  }
  Json args = Json::parse(begin, end, nullptr, false);
  if (args.is_discarded()) return make_error("invalid bridge message: arguments are not JSON");
  return args;
}

}  // namespace

Result<Payload> decode_payload(std::string_view payload_type, Bytes plaintext) {
  Payload payload;
  if (payload_type == "json") {
    if (plaintext.empty()) return payload;
    auto args = parse_args(plaintext.begin(), plaintext.end());
    if (!args) return args.error();
    if (!args->is_null()) payload.args = std::move(args).value();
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
      auto args = parse_args(args_begin, args_end);
      if (!args) return args.error();
      if (!args->is_null()) payload.args = std::move(args).value();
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

void Dispatcher::end_page_load(PageLoadId load) { replay_windows_.erase(load); }

void Dispatcher::dispatch(BridgeMessage message, Responder respond) {
  // What the call opens, now or from the work it starts, belongs to the calling page load.
  ServingPage serving(message.caller.page_load);
  try {
    open_and_route(std::move(message), respond);
  } catch (const std::exception& error) {
    respond.reject(failed_call_text(error.what()));
  } catch (...) {
    respond.reject(failed_call_text("unknown exception"));
  }
}

void Dispatcher::open_and_route(BridgeMessage message, const Responder& respond) {
  const SealLabel label{message.command, message.payload_type};
  auto opened = message.chunked ? open_sealed_chunks(key_, label, std::move(message.sealed_body))
                                : open_sealed_message(key_, label, message.sealed_body);
  if (!opened) {
    respond.reject(opened.message());
    return;
  }
  // Counted only once authentic: nobody without the key can use up a page's counters.
  if (!replay_windows_[message.caller.page_load].accept(opened->counter)) {
    respond.reject("isolation message was replayed or arrived too late");
    return;
  }
  auto payload = decode_payload(message.payload_type, std::move(opened->plaintext));
  if (!payload) {
    respond.reject(payload.message());
    return;
  }
  route(std::move(message.command), std::move(payload).value(), message.caller, respond);
}

void Dispatcher::route(std::string command, Payload payload, const Caller& caller,
                       const Responder& respond) {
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
