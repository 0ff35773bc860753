// A facility's operations by name, so that its invoke() is one lookup and each handler reads as
// the operation it is.
//
// A handler is a member function of the facility, or any callable taking (Facility&, Context&,
// Invocation&) or (Context&, Invocation&); it may take the call as const. What it returns decides
// how the call is answered:
// - nothing: the handler answers by itself (at once, from a worker, or when the platform is done);
// - Status: null, or its error text;
// - Result<T>: the value as JSON (Bytes as a byte answer), or its error text;
// - anything else: that value as JSON.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shell/facility.hpp"

namespace shell {

namespace operation_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class Value>
void resolve_value(const Responder& respond, Value&& value) {
  if constexpr (std::is_same_v<std::decay_t<Value>, Bytes>) {
    respond.resolve_bytes(std::forward<Value>(value));
  } else {
    respond.resolve(Json(std::forward<Value>(value)));
  }
}

template <class Answer>
void answer_with(const Responder& respond, Answer&& answer) {
  using Plain = std::decay_t<Answer>;
  if constexpr (std::is_same_v<Plain, Status>) {
    respond.answer(answer);
  } else if constexpr (IsResult<Plain>::value) {
    if (!answer) return respond.reject(answer.message());
    resolve_value(respond, std::forward<Answer>(answer).value());
  } else {
    resolve_value(respond, std::forward<Answer>(answer));
  }
}

// Calls `handler` with the arguments it takes and answers what it returns.
template <class Owner, class Handler>
void run_handler(const Handler& handler, Owner& owner, Context& context, Invocation& call) {
  if constexpr (std::is_invocable_v<const Handler&, Owner&, Context&, Invocation&>) {
    using Answer = std::invoke_result_t<const Handler&, Owner&, Context&, Invocation&>;
    if constexpr (std::is_void_v<Answer>) {
      std::invoke(handler, owner, context, call);
    } else {
      answer_with(call.respond, std::invoke(handler, owner, context, call));
    }
  } else {
    static_assert(
        std::is_invocable_v<const Handler&, Context&, Invocation&>,
        "an operation takes (Facility&, Context&, Invocation&) or (Context&, Invocation&)");
    using Answer = std::invoke_result_t<const Handler&, Context&, Invocation&>;
    if constexpr (std::is_void_v<Answer>) {
      std::invoke(handler, context, call);
    } else {
      answer_with(call.respond, std::invoke(handler, context, call));
    }
  }
}

}  // namespace operation_detail

template <class Owner>
class OperationTable {
 public:
  using Handler = std::function<void(Owner&, Context&, Invocation&)>;

  struct Entry {
    template <class Operation>
    Entry(std::string_view name, Operation operation)
        : name(name),
          handler(
              [operation = std::move(operation)](Owner& owner, Context& context, Invocation& call) {
                operation_detail::run_handler(operation, owner, context, call);
              }) {}

    std::string_view name;
    Handler handler;
  };

  OperationTable(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) add(entry);
  }

  // Adds or replaces one operation (for families of operations built from another table).
  void add(Entry entry) { handlers_.insert_or_assign(std::string(entry.name), entry.handler); }

  // Runs the operation the call names; an unknown one is refused with unknown_operation().
  void run(Owner& owner, Context& context, Invocation& call) const {
    auto found = handlers_.find(call.operation);
    if (found == handlers_.end()) return call.respond.reject(unknown_operation(call));
    found->second(owner, context, call);
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

}  // namespace shell
