#include "facilities/vault/age_header.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "facilities/vault/base64.hpp"

namespace shell::vault {
namespace {

constexpr std::string_view kIntro = "age-encryption.org/";
constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kStanzaPrefix = "-> ";
constexpr std::string_view kMacPrefix = "---";
constexpr std::size_t kBodyColumns = 64;

Error bad_format() { return make_error("BadAgeFormat"); }

// Reads the header line by line; every line must end in a line feed.
class LineReader {
 public:
  explicit LineReader(ByteView file)
      : text_(reinterpret_cast<const char*>(file.data()), file.size()) {}

  std::optional<std::string_view> next() {
    const std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = text_.substr(position_, end - position_);
    position_ = end + 1;
    return line;
  }
  std::size_t position() const { return position_; }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool is_argument(std::string_view arg) {
  if (arg.empty()) return false;
  for (char c : arg) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> split_arguments(std::string_view line) {
  std::vector<std::string> args;
  for (;;) {
    const std::size_t blank = line.find(' ');
    std::string_view arg = line.substr(0, blank);
    if (!is_argument(arg)) return std::nullopt;
    args.emplace_back(arg);
    if (blank == std::string_view::npos) return args;
    line.remove_prefix(blank + 1);
  }
}

// The body: full lines of 64 columns, ended by a shorter (possibly empty) line.
std::optional<Bytes> read_body(LineReader& lines) {
  std::string encoded;
  for (;;) {
    auto line = lines.next();
    if (!line || line->size() > kBodyColumns) return std::nullopt;
    encoded += *line;
    if (line->size() < kBodyColumns) break;
  }
  return decode_base64_unpadded(encoded);
}

std::optional<Sha256Mac> read_mac(std::string_view line) {
  if (line.size() < kMacPrefix.size() + 1 || line[kMacPrefix.size()] != ' ') return std::nullopt;
  auto mac = decode_base64_unpadded(line.substr(kMacPrefix.size() + 1));
  if (!mac || mac->size() != Sha256Mac{}.size()) return std::nullopt;
  Sha256Mac out{};
  std::copy(mac->begin(), mac->end(), out.begin());
  return out;
}

}  // namespace

Result<AgeHeader> parse_age_header(ByteView file) {
  std::string_view start(reinterpret_cast<const char*>(file.data()),
                         std::min(file.size(), kIntro.size()));
  if (start != kIntro) return make_error("UnknownFormat");
  LineReader lines(file);
  auto version = lines.next();
  if (!version) return bad_format();
  if (*version != kVersionLine) return make_error("UnsupportedAgeVersion");

  AgeHeader header;
  for (;;) {
    const std::size_t line_start = lines.position();
    auto line = lines.next();
    if (!line) return bad_format();
    if (line->starts_with(kStanzaPrefix)) {
      auto args = split_arguments(line->substr(kStanzaPrefix.size()));
      if (!args) return bad_format();
      auto body = read_body(lines);
      if (!body) return bad_format();
      header.stanzas.push_back(AgeStanza{std::move(*args), std::move(*body)});
      continue;
    }
    if (!line->starts_with(kMacPrefix) || header.stanzas.empty()) return bad_format();
    auto mac = read_mac(*line);
    if (!mac) return bad_format();
    header.mac = *mac;
    header.mac_input_size = line_start + kMacPrefix.size();
    header.size = lines.position();
    return header;
  }
}

std::string age_header_mac_input(const std::vector<AgeStanza>& stanzas) {
  std::string text(kVersionLine);
  text += '\n';
  for (const auto& stanza : stanzas) {
    text += kStanzaPrefix;
    for (std::size_t i = 0; i < stanza.args.size(); ++i) {
      if (i > 0) text += ' ';
      text += stanza.args[i];
    }
    text += '\n';
    const std::string body = base64_unpadded(stanza.body);
    // Always ends in a line shorter than a full one, an empty line when the body fills them.
    for (std::size_t at = 0;; at += kBodyColumns) {
      std::string_view piece = std::string_view(body).substr(at, kBodyColumns);
      text += piece;
      text += '\n';
      if (piece.size() < kBodyColumns) break;
    }
  }
  text += kMacPrefix;
  return text;
}

std::string age_header_text(const std::string& mac_input, const Sha256Mac& mac) {
  return mac_input + " " + base64_unpadded(mac) + "\n";
}

}  // namespace shell::vault
