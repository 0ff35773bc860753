// Why calls go unanswered on this thread: while a failed task's captures are released, the calls
// whose responders go with them are rejected with the failure's text rather than the plain one.
#pragma once

#include <string>

namespace shell {

class UnansweredReason {
 public:
  explicit UnansweredReason(std::string reason);
  ~UnansweredReason();
  UnansweredReason(const UnansweredReason&) = delete;
  UnansweredReason& operator=(const UnansweredReason&) = delete;

  // nullptr when no failure is being handled on this thread.
  static const std::string* current();

 private:
  std::string reason_;
  const std::string* previous_;
};

}  // namespace shell
