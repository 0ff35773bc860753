// The contract between the command bridge and the facilities it routes calls to.
//
// A page call names a command "<facility>:<operation>" (for example "fs:mkdir"); the bridge checks
// it against the permission table, then hands it to the facility registered under that name. The
// program's own commands carry no ":" and go to the program's command handler instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/acl.hpp"
#include "shell/result.hpp"

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

struct Config;
class Context;
namespace timers {
class TimerService;
}

// What the page sent: named JSON arguments, or a raw byte body with its arguments alongside.
struct Payload {
  Json args = Json::object();
  std::optional<Bytes> body;
};

// An answer to one call; exactly one of these is delivered to the page.
using Reply = std::variant<Json, Bytes>;

// Answers one call. Copyable, callable from any thread; only the first answer counts. A call whose
// last Responder goes away unanswered (its task dropped, the worker pool stopping) is rejected
// with kUnansweredCall, so the page never waits for ever.
inline constexpr std::string_view kUnansweredCall = "the call ended without an answer";

class Responder {
 public:
  using Sink = std::function<void(Result<Reply>)>;
  Responder() = default;
  explicit Responder(Sink sink);

  void resolve(Json value = nullptr) const;
  void resolve_bytes(Bytes bytes) const;
  void reject(std::string message) const;
  // Convenience for facilities whose work yields a Result.
  void answer(Result<Json> result) const;
  void answer(Status status) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Who is calling.
struct Caller {
  std::string window;          // window label, e.g. "main"
  bool local_content = false;  // the page came from the program's embedded assets
  // The load of the window's page that made the call: what the call opens (listeners, handles,
  // channels) belongs to it and goes when the window loads anew. 0 outside any page.
  std::uint64_t page_load = 0;
};

// A message stream to the page, created there as a Channel and passed as an argument. It belongs
// to the page load that sent it: once that page is gone its messages are dropped.
class Channel {
 public:
  using Sink = std::function<void(std::string json_text)>;
  Channel() = default;
  Channel(std::uint32_t id, std::string window, std::uint64_t page_load, Sink sink);
  // Reads a channel argument ("__CHANNEL__:<id>") sent by the page.
  static Result<Channel> from_arg(const Json& arg, const Caller& caller, Context& context);

  std::uint32_t id() const { return id_; }
  const std::string& window() const { return window_; }
  std::uint64_t page_load() const { return page_load_; }
  // Delivers one message; callable from any thread, order preserved per channel.
  void send(Json message) const;
  // Delivers a message already written as JSON text (keeps its member order).
  void send_text(std::string json_text) const;
  bool valid() const { return static_cast<bool>(sink_); }

 private:
  std::uint32_t id_ = 0;
  std::string window_;
  std::uint64_t page_load_ = 0;
  Sink sink_;
};

struct Invocation {
  std::string command;    // full command, "fs:mkdir"
  std::string operation;  // the part after ":", "mkdir"
  Payload payload;
  Caller caller;
  acl::CallScope scope;  // merged scopes of the grants that let this call through
  Responder respond;
};

// A native object that outlives a call; the page names it by a numeric handle. A handle added
// while a page's call is served (also from work the call spawned or queued) belongs to that page
// load and is closed when the window loads anew.
class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the handle is closed (or at exit); release what it holds.
  virtual void close() {}
};

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  virtual ~ResourceTable() = default;
  virtual ResourceId add(std::shared_ptr<Resource> resource) = 0;
  virtual std::shared_ptr<Resource> get(ResourceId id) const = 0;
  virtual Status close(ResourceId id) = 0;

  template <class T>
  Result<std::shared_ptr<T>> get_as(ResourceId id) const {
    auto typed = std::dynamic_pointer_cast<T>(get(id));
    if (!typed) return make_error("resource id " + std::to_string(id) + " is invalid");
    return typed;
  }
};

// Native events to page listeners and native subscribers.
class EventBus {
 public:
  using NativeListener = std::function<void(const Json& payload)>;
  virtual ~EventBus() = default;
  // To every listener of `event` (any thread).
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Only to listeners registered for the window `target`.
  virtual void emit_to(const std::string& target, const std::string& event,
                       const Json& payload) = 0;
  // As emit, with the payload already written as JSON text (its member order is kept).
  virtual void emit_text(const std::string& event, const std::string& payload_json) = 0;
  virtual std::uint32_t listen_page(const std::string& event, const std::string& target,
                                    Channel handler) = 0;
  virtual std::uint32_t listen_native(const std::string& event, NativeListener listener) = 0;
  virtual void unlisten(std::uint32_t id) = 0;
};

// Native log records; `target` names the component.
enum class LogLevel : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

struct LogRecord {
  LogLevel level = LogLevel::Info;
  std::string target;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::vector<std::pair<std::string, std::string>> key_values;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void write(const LogRecord& record) = 0;
};

// Everything a facility may use; implemented by the running shell.
class Context {
 public:
  virtual ~Context() = default;
  virtual const Config& config() const = 0;
  virtual ResourceTable& resources() = 0;
  virtual EventBus& events() = 0;
  // Runs `task` on the worker pool.
  virtual void spawn(std::function<void()> task) = 0;
  // Runs `task` on the main thread (event loop); safe from any thread.
  virtual void run_on_main(std::function<void()> task) = 0;
  // The shell's one timer thread (core/timers/timer_service.hpp), shared by every facility that
  // waits; it outlives the facilities and the handles.
  virtual timers::TimerService& timers() = 0;
  virtual acl::Acl& acl() = 0;
  // Delivers one message to the page-side channel `id` of `window`; safe from any thread.
  virtual void send_channel_message(const std::string& window, std::uint32_t id, Json message) = 0;
  // As above with the message already written as JSON text.
  virtual void send_channel_text(const std::string& window, std::uint32_t id, std::string text) {
    send_channel_message(window, id, Json::parse(text, nullptr, false));
  }
  // As above for a channel opened by the page load `page_load`: dropped once that page is gone.
  virtual void send_page_channel_text(const std::string& window, std::uint64_t page_load,
                                      std::uint32_t id, std::string text) {
    (void)page_load;
    send_channel_text(window, id, std::move(text));
  }
  virtual class Platform& platform() = 0;
  // The process logger (no-op before the logging facility is set up).
  virtual void log(LogLevel level, std::string_view target, std::string message) = 0;
  virtual void set_logger(std::shared_ptr<Logger> logger) = 0;
  // Launch arguments of this process (argv[0] first).
  virtual const std::vector<std::string>& args() const = 0;
  // Ends the event loop and the process with `code`, after the exit hooks.
  virtual void exit(int code) = 0;
  // Starts the installed executable again with the same arguments and ends this process; answers
  // an error (and keeps running) only when the new copy could not be started.
  virtual Status restart() = 0;
  // Looks up another registered facility by name (nullptr when absent); safe from any thread.
  virtual class Facility* facility(std::string_view name) = 0;
  // Registers and sets up a facility after the build (the program's setup step); main thread.
  virtual Status add_facility(std::unique_ptr<class Facility> facility);
};

class Facility {
 public:
  virtual ~Facility() = default;
  // The command prefix this facility answers, e.g. "fs".
  virtual std::string_view name() const = 0;
  // Runs once during the build, in registration order, on the main thread.
  virtual Status setup(Context& context) {
    (void)context;
    return {};
  }
  // Called on the main thread; long work goes to context.spawn(). Unknown operations are refused
  // with the text of unknown_operation().
  virtual void invoke(Context& context, Invocation call) = 0;
  // Runs once at exit, on the main thread.
  virtual void shutdown(Context& context) { (void)context; }
  // Run on the main thread around a restart: the first before the new copy starts, to let go of
  // what the new copy takes for its own; the second only when it could not be started, as this
  // copy then keeps running.
  virtual void before_restart(Context& context) { (void)context; }
  virtual void after_failed_restart(Context& context) { (void)context; }
};

std::string unknown_operation(const Invocation& call);

// Reads a named argument, failing with the bridge's invalid-argument text when absent or mistyped.
template <class T>
Result<T> arg(const Invocation& call, const char* name) {
  const Json& args = call.payload.args;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) {
    return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                      "`: command " + call.command + " missing required key " + name);
  }
  try {
    return it->template get<T>();
  } catch (const std::exception& e) {
    return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                      "`: " + e.what());
  }
}

template <class T>
Result<std::optional<T>> optional_arg(const Invocation& call, const char* name) {
  const Json& args = call.payload.args;
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>(it->template get<T>());
  } catch (const std::exception& e) {
    return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                      "`: " + e.what());
  }
}

// Reads the handle argument `name` and looks it up as a T: fails with the invalid-argument text
// when the argument is absent or mistyped, and with the resource table's text when the handle is
// unknown or of another kind.
template <class T>
Result<std::shared_ptr<T>> resource_arg(Context& context, const Invocation& call,
                                        const char* name = "rid") {
  auto rid = arg<ResourceId>(call, name);
  if (!rid) return rid.error();
  return context.resources().get_as<T>(*rid);
}

}  // namespace shell
