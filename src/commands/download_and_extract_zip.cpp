#include "commands/download_and_extract_zip.hpp"

#include <memory>

#include "commands/archive_extraction.hpp"
#include "commands/archive_request.hpp"
#include "commands/destination.hpp"
#include "commands/zip_command_args.hpp"
#include "shell/config.hpp"
#include "shell/facilities/http.hpp"

namespace tolva {
namespace {

// Where the archive goes and who hears of it, from the call to the end of the unpacking.
struct Unpacking {
  shell::acl::CallScope write_scope;
  std::string dest_dir;
  shell::Responder respond;
};

// On a worker: the unpacking holds it for as long as the disk takes, never for the network.
void unpack_and_answer(shell::Context& context, BodyBuffer body,
                       std::shared_ptr<const Unpacking> unpacking) {
  if (body.empty()) return unpacking->respond.resolve(shell::Json::array());
  auto held = std::make_shared<BodyBuffer>(std::move(body));
  context.spawn([held, unpacking = std::move(unpacking)] {
    auto written = extract_archive(held->bytes(), unpacking->write_scope, unpacking->dest_dir);
    if (!written) return unpacking->respond.reject(written.message());
    unpacking->respond.resolve(shell::Json(*written));
  });
}

// On a worker: the arguments and the destination are checked before anything is sent; the
// transfer then goes to the HTTP facility's transfer thread.
void start_transfer(shell::Context& context, const shell::Invocation& call,
                    shell::acl::CallScope write_scope) {
  auto args = read_zip_command_args(call.payload, call.command);
  if (!args) return call.respond.reject(args.message());
  if (auto place = Destination::checked_folder(write_scope, args->dest_dir); !place) {
    return call.respond.reject(place.message());
  }
  auto* http = dynamic_cast<shell::HttpFacility*>(context.facility("http"));
  if (!http) return call.respond.reject("Download failed: the HTTP facility is not set up");
  auto unpacking = std::make_shared<const Unpacking>(
      Unpacking{std::move(write_scope), args->dest_dir, call.respond});
  ArchiveRequest request{args->url, args->auth_token, context.config().identity.version_text};
  auto transfer = archive_transfer(request, [&context, unpacking](shell::Result<BodyBuffer> body) {
    if (!body) return unpacking->respond.reject(body.message());
    unpack_and_answer(context, std::move(body).value(), unpacking);
  });
  if (!transfer) return call.respond.reject(transfer.message());
  http->run_transfer(std::move(transfer).value());
}

}  // namespace

void start_download_and_extract_zip(shell::Context& context, shell::Invocation call,
                                    shell::acl::CallScope write_scope) {
  context.spawn([&context, call = std::move(call), scope = std::move(write_scope)]() mutable {
    start_transfer(context, call, std::move(scope));
  });
}

}  // namespace tolva
