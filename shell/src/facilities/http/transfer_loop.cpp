#include "facilities/http/transfer_loop.hpp"

#include <system_error>

namespace shell::http {
namespace {

// libcurl shortens these waits to its own next timer; the cancel flags and new transfers wake the
// loop at once, so the waits only bound how long a lost wake-up could go unnoticed.
constexpr int kBusyWaitMs = 1000;
constexpr int kIdleWaitMs = 60'000;

Error canceled() { return make_error(std::string(kCanceledText)); }

}  // namespace

// Wakes the loop from any thread, for as long as its multi handle exists.
class TransferLoop::Alarm {
 public:
  explicit Alarm(CURLM* multi) : multi_(multi) {}

  void ring() {
    std::lock_guard lock(mutex_);
    if (multi_) curl_multi_wakeup(multi_);
  }

  void silence() {
    std::lock_guard lock(mutex_);
    multi_ = nullptr;
  }

 private:
  std::mutex mutex_;
  CURLM* multi_;
};

TransferLoop::TransferLoop() : multi_(curl_multi_init()) {
  if (!multi_) {
    stopping_ = true;
    return;
  }
  alarm_ = std::make_shared<Alarm>(multi_);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    alarm_->silence();
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    stopping_ = true;
  }
}

TransferLoop::~TransferLoop() { stop(); }

void TransferLoop::start(std::unique_ptr<Transfer> transfer, Done done) {
  Job job{std::move(done), std::move(transfer)};
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      started_.push_back(std::move(job));
      accepted = true;
    }
  }
  if (!accepted) return finish(job, canceled());
  alarm_->ring();
}

std::function<void()> TransferLoop::waker() const {
  return [alarm = alarm_] {
    if (alarm) alarm->ring();
  };
}

void TransferLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (!thread_.joinable()) return;
  alarm_->ring();
  thread_.join();
  alarm_->silence();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
}

void TransferLoop::run() {
  while (admit_started()) {
    end_canceled();
    int active = 0;
    curl_multi_perform(multi_, &active);
    end_completed();
    curl_multi_poll(multi_, nullptr, 0, running_.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
  }
  end_all();
}

// Moves the transfers handed over since the last round into the multi handle; answers false once
// the loop is to stop, having ended them instead.
bool TransferLoop::admit_started() {
  std::vector<Job> started;
  bool stopping = false;
  {
    std::lock_guard lock(mutex_);
    started.swap(started_);
    stopping = stopping_;
  }
  for (Job& job : started) {
    if (stopping) {
      finish(job, canceled());
    } else {
      admit(std::move(job));
    }
  }
  return !stopping;
}

void TransferLoop::admit(Job job) {
  Transfer& transfer = *job.transfer;
  CURL* easy = transfer.handle();
  if (!easy || transfer.canceled()) return finish(job, transfer.outcome(CURLE_OK));
  if (CURLMcode added = curl_multi_add_handle(multi_, easy); added != CURLM_OK) {
    return finish(job, transfer.failure(curl_multi_strerror(added)));
  }
  running_.emplace(easy, std::move(job));
}

void TransferLoop::end_canceled() {
  std::vector<CURL*> canceled_handles;
  for (const auto& [easy, job] : running_) {
    if (job.transfer->canceled()) canceled_handles.push_back(easy);
  }
  for (CURL* easy : canceled_handles) end_running(easy, canceled());
}

void TransferLoop::end_completed() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle leaves the multi handle.
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    auto found = running_.find(easy);
    if (found == running_.end()) continue;
    end_running(easy, found->second.transfer->outcome(code));
  }
}

void TransferLoop::end_all() {
  while (!running_.empty()) end_running(running_.begin()->first, canceled());
}

void TransferLoop::end_running(CURL* easy, Result<Response> outcome) {
  auto node = running_.extract(easy);
  if (node.empty()) return;
  curl_multi_remove_handle(multi_, easy);
  finish(node.mapped(), std::move(outcome));
}

// A callback that throws must not end the loop's thread, and with it the process.
void TransferLoop::finish(Job& job, Result<Response> outcome) {
  try {
    job.done(*job.transfer, std::move(outcome));
  } catch (...) {
  }
  job.transfer.reset();
}

}  // namespace shell::http
