// The header of an age v1 file: the version line, the recipient stanzas and the MAC line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "facilities/vault/hmac.hpp"
#include "facilities/vault/secret_bytes.hpp"
#include "shell/result.hpp"

namespace shell::vault {

struct AgeStanza {
  std::vector<std::string> args;  // the recipient type first
  Bytes body;
};

struct AgeHeader {
  std::vector<AgeStanza> stanzas;
  Sha256Mac mac{};
  std::size_t mac_input_size = 0;  // the MAC covers the header up to and including "---"
  std::size_t size = 0;            // the payload starts here
};

// Fails with the age failure kind: "UnknownFormat", "UnsupportedAgeVersion" or "BadAgeFormat".
Result<AgeHeader> parse_age_header(ByteView file);

// The header's text up to and including "---", which the MAC covers.
std::string age_header_mac_input(const std::vector<AgeStanza>& stanzas);

// The whole header: the MAC input, a blank, the MAC and a line feed.
std::string age_header_text(const std::string& mac_input, const Sha256Mac& mac);

}  // namespace shell::vault
