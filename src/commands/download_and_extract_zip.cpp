#include "commands/download_and_extract_zip.hpp"

#include "commands/archive_extraction.hpp"
#include "commands/archive_request.hpp"

namespace tolva {

shell::Result<std::vector<std::string>> download_and_extract_zip(const ZipCommandArgs& args,
                                                                 const std::string& app_version) {
  auto body = fetch_archive(ArchiveRequest{args.url, args.auth_token, app_version});
  if (!body) return body.error();
  if (body->empty()) return std::vector<std::string>{};
  return extract_archive(body->view(), args.dest_dir);
}

void answer_download_and_extract_zip(const shell::Invocation& call,
                                     const std::string& app_version) {
  auto args = read_zip_command_args(call.payload, call.command);
  if (!args) return call.respond.reject(args.message());
  auto written = download_and_extract_zip(*args, app_version);
  if (!written) return call.respond.reject(written.message());
  call.respond.resolve(shell::Json(*written));
}

}  // namespace tolva
