// The rules of the carrier: a web-process extension of the shell that moves large bridge bodies
// between a page and the native side as sealed memory files, past the scheme's small reads. It
// carries what the page would otherwise send or fetch over the program's scheme, and nothing more:
// the bodies it carries are the isolation frame's sealed messages and the answers to them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// The extension's file, in the folder the web processes load extensions from.
inline constexpr std::string_view kCarrierFileName = "libshell-carrier.so";

// Whether the carrier is given to a frame: the top frame of one of the program's own pages only.
bool carrier_offered_to(std::string_view frame_uri, bool main_frame, std::string_view app_origin);

// Whether the carrier takes a request for `path` with `method`: bridge calls (POST to the call and
// chunk paths) and the fetch of a parked answer (GET); never the program's assets.
bool carrier_takes(std::string_view path, std::string_view method);

// The folder holding the extension beside `executable`: in an install prefix
// (<prefix>/bin/<program>) it is <prefix>/lib/<identifier>/web-extensions, in a build folder the
// executable's own web-extensions folder. An error says why there is none.
Result<std::filesystem::path> carrier_folder(const std::filesystem::path& executable,
                                             std::string_view identifier);

}  // namespace shell
