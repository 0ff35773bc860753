// The messages between the shell and its web-process extension (the carrier). The user data the
// web processes start with is (token, app origin); an extension of another build refuses it.
//   page → view  kCarrierReady / kCarrierRefused, no parameters, once per page
//   page → view  kCarrierRequest (path, method, payload type, body length) + the body as a sealed
//                memory file when its length is not 0; answered with
//   view → page  kCarrierAnswer (status, content type, body length, failure text) + the body
//                likewise; the failure text is set when the answer could not be carried.
#pragma once

namespace shell::gtk {

inline constexpr const char* kCarrierReady = "shell-carrier.ready";
inline constexpr const char* kCarrierRefused = "shell-carrier.refused";
inline constexpr const char* kCarrierRequest = "shell-carrier.request";
inline constexpr const char* kCarrierAnswer = "shell-carrier.answer";
inline constexpr const char* kCarrierUserData = "(ss)";
inline constexpr const char* kCarrierRequestFormat = "(ssst)";
inline constexpr const char* kCarrierAnswerFormat = "(usts)";
// The name of the page's global the extension sets and the bridge takes away at once.
inline constexpr const char* kCarrierGlobal = "__SHELL_CARRIER__";

// Ties an extension to the shell it was built with.
inline constexpr const char* kCarrierToken = SHELL_CARRIER_TOKEN;

}  // namespace shell::gtk
