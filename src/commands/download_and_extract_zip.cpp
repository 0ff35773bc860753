#include "commands/download_and_extract_zip.hpp"

#include "commands/archive_extraction.hpp"
#include "commands/archive_request.hpp"
#include "commands/destination.hpp"

namespace tolva {

shell::Result<std::vector<std::string>> download_and_extract_zip(
    const ZipCommandArgs& args, const shell::acl::CallScope& write_scope,
    const std::string& app_version) {
  if (auto place = Destination::checked_folder(write_scope, args.dest_dir); !place) {
    return place.error();
  }
  auto body = fetch_archive(ArchiveRequest{args.url, args.auth_token, app_version});
  if (!body) return body.error();
  if (body->empty()) return std::vector<std::string>{};
  return extract_archive(body->view(), write_scope, args.dest_dir);
}

void answer_download_and_extract_zip(const shell::Invocation& call,
                                     const shell::acl::CallScope& write_scope,
                                     const std::string& app_version) {
  auto args = read_zip_command_args(call.payload, call.command);
  if (!args) return call.respond.reject(args.message());
  auto written = download_and_extract_zip(*args, write_scope, app_version);
  if (!written) return call.respond.reject(written.message());
  call.respond.resolve(shell::Json(*written));
}

}  // namespace tolva
