#pragma once

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "facilities/http/transfer.hpp"
#include "shell/easy_transfer.hpp"

namespace shell::http {

// Runs every transfer of the facility on one thread of its own through libcurl's multi interface,
// so a transfer waiting on a slow or silent server holds a socket, never a worker of the pool.
//
// A transfer ends when libcurl finishes it, when its cancel flag is found set (the loop looks at
// every flag each time it wakes, and a waker makes it wake at once), or when the loop stops. One
// that moves no byte for the stall limit, or cannot connect within it, fails.
class TransferLoop {
 public:
  // Runs once per transfer, on the loop's thread, with the transfer's outcome; the transfer is
  // still whole then (its handle already out of the loop) and destroyed right after.
  using Done = std::function<void(Transfer& transfer, Result<Response> outcome)>;

  explicit TransferLoop(std::chrono::seconds stall_limit = kStallLimit);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  bool ready() const { return multi_ != nullptr; }

  // Any thread. Hands `transfer` to the loop; once the loop has stopped, it ends at once, on the
  // calling thread, without a code.
  void start(std::unique_ptr<EasyTransfer> transfer);
  // As above for a request of the facility; a transfer that ends without a code is answered
  // with kCanceledText.
  void start(std::unique_ptr<Transfer> transfer, Done done);

  // A function that makes the loop look at the cancel flags now; callable from any thread, and
  // harmless once the loop is gone.
  std::function<void()> waker() const;

  // Ends every transfer, unstarted or running, without a code, joins the thread and closes the
  // loop's connections. Not to be called from a transfer's end.
  void stop();

 private:
  class Alarm;
  using Job = std::unique_ptr<EasyTransfer>;

  void run();
  bool admit_started();
  void admit(Job job);
  void apply_stall_rule(CURL* easy) const;
  void end_canceled();
  void end_completed();
  void end_all();
  void end_running(CURL* easy, std::optional<CURLcode> code);
  static void finish(Job& job, std::optional<CURLcode> code);

  const std::chrono::seconds stall_limit_;
  CURLM* multi_ = nullptr;
  std::shared_ptr<Alarm> alarm_;
  std::mutex mutex_;
  std::vector<Job> started_;  // handed over, not yet in the multi handle
  bool stopping_ = false;
  std::map<CURL*, Job> running_;  // the loop's thread only
  std::thread thread_;
};

}  // namespace shell::http
