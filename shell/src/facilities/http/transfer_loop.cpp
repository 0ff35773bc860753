#include "facilities/http/transfer_loop.hpp"

#include <system_error>

namespace shell::http {
namespace {

// libcurl shortens these waits to its own next timer; the cancel flags and new transfers wake the
// loop at once, so the waits only bound how long a lost wake-up could go unnoticed.
constexpr int kBusyWaitMs = 1000;
constexpr int kIdleWaitMs = 60'000;

// A request of the facility, answered through its Done callback.
class RequestRun final : public EasyTransfer {
 public:
  RequestRun(std::unique_ptr<Transfer> transfer, TransferLoop::Done done)
      : done_(std::move(done)), transfer_(std::move(transfer)) {}

  CURL* handle() const override { return transfer_->handle(); }
  bool canceled() const override { return transfer_->canceled(); }
  void ended(std::optional<CURLcode> code) override {
    done_(*transfer_, code ? transfer_->outcome(*code)
                           : Result<Response>(make_error(std::string(kCanceledText))));
  }

 private:
  TransferLoop::Done done_;
  std::unique_ptr<Transfer> transfer_;  // destroyed before `done_`, which may own its cancel flag
};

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

TransferLoop::TransferLoop(std::chrono::seconds stall_limit)
    : stall_limit_(stall_limit), multi_(curl_multi_init()) {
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
  start(std::make_unique<RequestRun>(std::move(transfer), std::move(done)));
}

void TransferLoop::start(Job job) {
  bool accepted = false;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      started_.push_back(std::move(job));
      accepted = true;
    }
  }
  if (!accepted) return finish(job, std::nullopt);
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
      finish(job, std::nullopt);
    } else {
      admit(std::move(job));
    }
  }
  return !stopping;
}

void TransferLoop::admit(Job job) {
  if (job->canceled()) return finish(job, std::nullopt);
  CURL* easy = job->handle();
  if (!easy) return finish(job, CURLE_OUT_OF_MEMORY);
  apply_stall_rule(easy);
  // Adding fails only for want of memory once the handle is known to be good and new.
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return finish(job, CURLE_OUT_OF_MEMORY);
  running_.emplace(easy, std::move(job));
}

// Less than a byte a second over the whole limit counts as no byte at all. Connecting (name
// lookup, TCP and TLS handshakes) is outside libcurl's speed check, so it gets the same limit.
void TransferLoop::apply_stall_rule(CURL* easy) const {
  const auto seconds = static_cast<long>(stall_limit_.count());
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, seconds);
}

void TransferLoop::end_canceled() {
  std::vector<CURL*> canceled_handles;
  for (const auto& [easy, job] : running_) {
    if (job->canceled()) canceled_handles.push_back(easy);
  }
  for (CURL* easy : canceled_handles) end_running(easy, std::nullopt);
}

void TransferLoop::end_completed() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The message is gone once its handle leaves the multi handle.
    CURL* easy = message->easy_handle;
    CURLcode code = message->data.result;
    end_running(easy, code);
  }
}

void TransferLoop::end_all() {
  while (!running_.empty()) end_running(running_.begin()->first, std::nullopt);
}

void TransferLoop::end_running(CURL* easy, std::optional<CURLcode> code) {
  auto node = running_.extract(easy);
  if (node.empty()) return;
  curl_multi_remove_handle(multi_, easy);
  finish(node.mapped(), code);
}

// A transfer's end that throws must not end the loop's thread, and with it the process.
void TransferLoop::finish(Job& job, std::optional<CURLcode> code) {
  try {
    job->ended(code);
  } catch (...) {
  }
  job.reset();
}

}  // namespace shell::http
