#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "facilities/http/transfer.hpp"

namespace shell::http {

// Runs every transfer of the facility on one thread of its own through libcurl's multi interface,
// so a transfer waiting on a slow or silent server holds a socket, never a worker of the pool.
//
// A transfer ends when libcurl finishes it, when its cancel flag is found set (the loop looks at
// every flag each time it wakes, and a waker makes it wake at once), or when the loop stops.
class TransferLoop {
 public:
  // Runs once per transfer, on the loop's thread, with the transfer's outcome; the transfer is
  // still whole then (its handle already out of the loop) and destroyed right after.
  using Done = std::function<void(Transfer& transfer, Result<Response> outcome)>;

  TransferLoop();
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  bool ready() const { return multi_ != nullptr; }

  // Any thread. Hands `transfer` to the loop; once the loop has stopped, `done` runs at once on
  // the calling thread with kCanceledText.
  void start(std::unique_ptr<Transfer> transfer, Done done);

  // A function that makes the loop look at the cancel flags now; callable from any thread, and
  // harmless once the loop is gone.
  std::function<void()> waker() const;

  // Ends every transfer, unstarted or running, with kCanceledText, joins the thread and closes the
  // loop's connections. Not to be called from a Done callback.
  void stop();

 private:
  class Alarm;
  struct Job {
    Done done;
    std::unique_ptr<Transfer> transfer;  // destroyed before `done`, which may own its cancel flag
  };

  void run();
  bool admit_started();
  void admit(Job job);
  void end_canceled();
  void end_completed();
  void end_all();
  void end_running(CURL* easy, Result<Response> outcome);
  static void finish(Job& job, Result<Response> outcome);

  CURLM* multi_ = nullptr;
  std::shared_ptr<Alarm> alarm_;
  std::mutex mutex_;
  std::vector<Job> started_;  // handed over, not yet in the multi handle
  bool stopping_ = false;
  std::map<CURL*, Job> running_;  // the loop's thread only
  std::thread thread_;
};

}  // namespace shell::http
