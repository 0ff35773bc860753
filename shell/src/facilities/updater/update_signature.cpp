#include "facilities/updater/update_signature.hpp"

#include "facilities/updater/base64_text.hpp"
#include "facilities/updater/minisign.hpp"

namespace shell::updater {

Status verify_update_package(std::string_view public_key, std::string_view signature,
                             std::span<const std::uint8_t> package) {
  auto key_text = decode_base64(public_key, true);
  if (!key_text) return make_error("the update public key is not valid base64");
  auto key = parse_public_key_file(*key_text);
  if (!key) return key.error();
  auto signature_text = decode_base64(signature, true);
  if (!signature_text) return make_error("the update signature is not valid base64");
  auto parsed = parse_signature_file(*signature_text);
  if (!parsed) return parsed.error();
  return verify_minisign(*key, *parsed, package);
}

}  // namespace shell::updater
