// The "updater" facility. Its requests run on a transfer loop of its own, off the worker pool;
// the signature check and the installation run on a worker.
#include <atomic>
#include <system_error>

#include "facilities/http/http_session.hpp"
#include "facilities/http/status_text.hpp"
#include "facilities/http/user_agent.hpp"
#include "facilities/updater/endpoint_settings.hpp"
#include "facilities/updater/install_prefix.hpp"
#include "facilities/updater/pending_update.hpp"
#include "facilities/updater/prefix_install.hpp"
#include "facilities/updater/update_signature.hpp"
#include "runtime/page_loads.hpp"
#include "shell/config.hpp"
#include "shell/facilities/updater.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using updater::PendingUpdateResource;
using updater::UpdateWork;

constexpr const char* kLogTarget = "shell::updater";

bool successful(long status) { return status >= 200 && status <= 299; }

// "404 Not Found"; the bare code when it has no standard reason.
std::string status_line(long status) {
  std::string line = std::to_string(status);
  if (auto reason = http::status_text(status); !reason.empty()) line += " " + std::string(reason);
  return line;
}

fs::path running_executable() {
  std::error_code error;
  fs::path resolved = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : resolved;
}

Json started_event(CURL* easy) {
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return {{"event", "Started"},
          {"data", {{"contentLength", length >= 0 ? Json(length) : Json(nullptr)}}}};
}

// One check: the endpoints in order, each asked once its predecessor gave nothing usable.
struct CheckRun {
  CheckRun(Context& context, const Invocation& call, updater::LogSink log)
      : context(context),
        respond(call.respond),
        page_load(call.caller.page_load),
        endpoints(context.config().updater.endpoints),
        running(context.config().identity.version),
        search(std::move(log)) {}

  Context& context;
  Responder respond;
  std::uint64_t page_load;
  std::vector<std::string> endpoints;
  SemVer running;
  updater::ManifestSearch search;
  std::size_t next = 0;
  std::atomic<bool> canceled{false};
};

// One download, reporting its progress on the page's channel.
struct DownloadRun {
  DownloadRun(std::shared_ptr<PendingUpdateResource> update, Channel channel, Responder respond)
      : work(std::make_unique<UpdateWork>(std::move(update))),
        channel(std::move(channel)),
        respond(std::move(respond)) {}

  // Runs on the transfer loop's thread, for each piece of the final response's body.
  void received(CURL* easy, std::size_t length) {
    if (!started) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (!successful(status)) return;
      start(easy);
    }
    channel.send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  }

  void start(CURL* easy) {
    started = true;
    channel.send(started_event(easy));
  }

  std::unique_ptr<UpdateWork> work;
  Channel channel;
  Responder respond;
  bool started = false;
  std::atomic<bool> canceled{false};
};

class UpdaterFacility final : public Facility {
 public:
  explicit UpdaterFacility(UpdaterOptions options)
      : options_(std::move(options)), moves_(updater::system_moves(options_.elevator)) {}

  std::string_view name() const override { return "updater"; }

  Status setup(Context& context) override {
    const UpdaterConfig& config = context.config().updater;
    if (Status checked = updater::check_endpoints(config.endpoints); !checked) return checked;
    executable_ = options_.executable.empty() ? running_executable() : options_.executable;
    settings_.user_agent = http::user_agent_for(context.config().identity) + " (updater)";
    settings_.ca_file = config.tls_ca_file;
    auto loop = std::make_unique<http::TransferLoop>(options_.stall_limit);
    if (!library_.ok() || !loop->ready()) {
      return make_error("failed to set up the updater's HTTP client: libcurl failed");
    }
    loop_ = std::move(loop);
    return {};
  }

  void invoke(Context& context, Invocation call) override {
    if (!loop_) return call.respond.reject("the updater is not set up");
    static const OperationTable<UpdaterFacility> operations = {
        {"check", &UpdaterFacility::check},
        {"download", &UpdaterFacility::download_only},
        {"download-and-install", &UpdaterFacility::download_and_install},
        {"install", &UpdaterFacility::install},
    };
    operations.run(*this, context, call);
  }

  void shutdown(Context&) override {
    if (loop_) loop_->stop();
  }

 private:
  updater::LogSink log_sink(Context& context) const {
    return [&context](LogLevel level, std::string message) {
      context.log(level, kLogTarget, std::move(message));
    };
  }

  std::unique_ptr<http::Transfer> transfer(const std::string& url, const char* accept,
                                           const std::atomic<bool>& canceled) const {
    http::PageRequest request{"GET", url, {{"Accept", accept}}, std::nullopt};
    return std::make_unique<http::Transfer>(std::move(request), settings_, nullptr, canceled);
  }

  // --- check ---

  void check(Context& context, const Invocation& call) {
    ask_next_endpoint(std::make_shared<CheckRun>(context, call, log_sink(context)));
  }

  // Any thread: the loop's for every endpoint after the first.
  void ask_next_endpoint(const std::shared_ptr<CheckRun>& run) {
    if (run->next >= run->endpoints.size()) return conclude(*run);
    const std::string& url = run->endpoints[run->next++];
    loop_->start(transfer(url, "application/json", run->canceled),
                 [this, run](http::Transfer&, Result<http::Response> response) {
                   Result<updater::EndpointReply> reply =
                       response ? Result<updater::EndpointReply>(updater::EndpointReply{
                                      response->status,
                                      std::string(response->body.begin(), response->body.end())})
                                : Result<updater::EndpointReply>(response.error());
                   if (run->search.take(std::move(reply))) return conclude(*run);
                   ask_next_endpoint(run);
                 });
  }

  static void conclude(CheckRun& run) {
    updater::CheckInput input{run.endpoints, run.running};
    auto offered = updater::offered_update(run.search.outcome(), input,
                                           [&run](LogLevel level, std::string text) {
                                             run.context.log(level, kLogTarget, std::move(text));
                                           });
    if (!offered) return run.respond.reject(offered.message());
    if (!offered->has_value()) return run.respond.resolve(nullptr);
    Json answer = updater::update_metadata_json(**offered);
    // The handle belongs to the page load that asked, though it is made on the loop's thread.
    ServingPage serving(run.page_load);
    answer["rid"] =
        run.context.resources().add(std::make_shared<PendingUpdateResource>(std::move(**offered)));
    run.respond.resolve(std::move(answer));
  }

  // --- download and install ---

  static Error busy() { return make_error("the update is already being downloaded or installed"); }

  void download_only(Context& context, const Invocation& call) { download(context, call, false); }
  void download_and_install(Context& context, const Invocation& call) {
    download(context, call, true);
  }

  void download(Context& context, const Invocation& call, bool then_install) {
    auto update = resource_arg<PendingUpdateResource>(context, call);
    if (!update) return call.respond.reject(update.message());
    auto channel_arg = call.payload.args.find("onEvent");
    auto channel =
        Channel::from_arg(channel_arg == call.payload.args.end() ? Json(nullptr) : *channel_arg,
                          call.caller, context);
    if (!channel) return call.respond.reject(channel.message());
    if (!(*update)->begin_work()) return call.respond.reject(busy().message);
    auto run = std::make_shared<DownloadRun>(*update, std::move(*channel), call.respond);
    auto request =
        transfer((*update)->update().package.url, "application/octet-stream", run->canceled);
    request->observe_chunks(
        [run = run.get()](CURL* easy, std::size_t length) { run->received(easy, length); });
    loop_->start(std::move(request), [this, &context, run, then_install](
                                         http::Transfer& done, Result<http::Response> response) {
      downloaded(context, *run, done, std::move(response), then_install);
    });
  }

  // On the loop's thread.
  void downloaded(Context& context, DownloadRun& run, http::Transfer& transfer,
                  Result<http::Response> response, bool then_install) {
    std::shared_ptr<UpdateWork> work = std::move(run.work);
    // The update is free for the page's next call before the page hears this answer.
    auto answer_now = [&work, &run](const Status& status) {
      work.reset();
      run.respond.answer(status);
    };
    if (!response) return answer_now(response.error());
    if (!successful(response->status)) {
      return answer_now(
          make_error("Download request failed with status: " + status_line(response->status)));
    }
    if (!run.started) run.start(transfer.handle());
    run.channel.send({{"event", "Finished"}});
    work->update().keep_package(std::move(response->body));
    if (!then_install) return answer_now({});
    install_on_worker(context, std::move(work), run.respond);
  }

  // The install runs on a worker; the work is released before the answer goes out.
  void install_on_worker(Context& context, std::shared_ptr<UpdateWork> work, Responder respond) {
    context.spawn([this, &context, work = std::move(work), respond = std::move(respond)]() mutable {
      Status installed = install_now(context, work->update());
      work.reset();
      respond.answer(installed);
    });
  }

  void install(Context& context, const Invocation& call) {
    auto update = resource_arg<PendingUpdateResource>(context, call);
    if (!update) return call.respond.reject(update.message());
    if (!(*update)->begin_work()) return call.respond.reject(busy().message);
    install_on_worker(context, std::make_shared<UpdateWork>(*update), call.respond);
  }

  // On a worker: verifies the downloaded package, then puts it in the place of the installed
  // prefix. Nothing is touched unless the signature holds and the prefix is the program's own.
  Status install_now(Context& context, const PendingUpdateResource& update) const {
    auto package = update.package();
    if (!package) return make_error("the update has not been downloaded");
    if (Status verified = updater::verify_update_package(
            context.config().updater.pubkey, update.update().package.signature, *package);
        !verified) {
      return verified;
    }
    const std::string& identifier = context.config().identity.identifier;
    auto prefix = updater::find_install_prefix(executable_, identifier);
    if (!prefix) return prefix.error();
    context.log(LogLevel::Debug, kLogTarget, "installing the update into " + prefix->string());
    updater::PrefixInstall install{
        *package,
        *prefix,
        context.platform().folders().temp,
        {fs::path("bin") / executable_.filename(), identifier, update.update().version}};
    return updater::install_into_prefix(install, moves_, log_sink(context));
  }

  const UpdaterOptions options_;
  const updater::PrefixMoves moves_;
  fs::path executable_;
  http::TransferSettings settings_;
  http::CurlLibrary library_;
  std::unique_ptr<http::TransferLoop> loop_;  // last: its transfers end before the rest goes
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility(UpdaterOptions options) {
  return std::make_unique<UpdaterFacility>(std::move(options));
}

}  // namespace shell
