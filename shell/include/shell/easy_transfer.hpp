// A libcurl transfer handed to one of the shell's transfer threads (the HTTP facility's, the
// updater's), which run every transfer event-driven and under one stall rule.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <optional>

namespace shell {

// A transfer that receives or sends no byte for this long (or cannot connect within it) fails.
// There is no other time limit: a large file on a slow link still arrives.
inline constexpr std::chrono::seconds kStallLimit{60};

class EasyTransfer {
 public:
  virtual ~EasyTransfer() = default;

  // The handle to run, with everything but the stall rule set; null ends the transfer at once
  // with CURLE_OUT_OF_MEMORY.
  virtual CURL* handle() const = 0;
  // Looked at each time the thread wakes; a transfer found canceled ends without a code.
  virtual bool canceled() const { return false; }
  // Runs once, on the transfer thread: libcurl's result, or nothing when the transfer was
  // canceled or the thread stopped first. The transfer is destroyed right after.
  virtual void ended(std::optional<CURLcode> code) = 0;
};

}  // namespace shell
