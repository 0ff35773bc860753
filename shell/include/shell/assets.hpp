// Embedded asset tables and how the shell serves them to its web views.
//
// The tables are generated at build time (tools/pack-assets): every file Brotli-compressed, the
// keys sorted, and the content-security-policy hashes of scripts and styles precomputed, so that
// serving a page only decompresses it and rewrites its policy text.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/result.hpp"

namespace shell {

struct AssetEntry {
  std::string_view key;  // path inside the origin, beginning with "/"
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view page;  // key of the page, e.g. "/index.html"
  std::span<const std::string_view> script_hashes;
  std::span<const std::string_view> style_hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;                     // sorted by key
  std::span<const std::string_view> global_script_hashes;  // policy source form "'sha256-<base64>'"
  std::span<const std::string_view> global_style_hashes;
  std::span<const PageHashes> pages;

  const AssetEntry* find(std::string_view key) const;
  const PageHashes* find_page(std::string_view key) const;
};

struct ServedAsset {
  std::string key;  // the key finally found, after any fallback
  std::vector<std::uint8_t> bytes;
  std::string mime;
  std::optional<std::string> csp;  // set for HTML pages only
};

struct ServeOptions {
  std::string base_csp;                           // configured policy text
  std::string isolation_origin;                   // added to default-src; empty = none
  std::function<std::uint64_t()> random64;        // fresh nonce source
  std::function<void(const std::string&)> debug;  // debug log record per fallback
  // placeholder -> value, replaced in .html pages at serving time
  std::vector<std::pair<std::string, std::string>> templates;
};

// Placeholders that a page writes where a fresh nonce belongs, e.g. nonce="__SHELL_SCRIPT_NONCE__".
inline constexpr std::string_view kScriptNoncePlaceholder = "__SHELL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__SHELL_STYLE_NONCE__";

// Looks the request path up (with the page fallbacks), decompresses the entry into a new buffer and
// gives it its MIME type and, for HTML pages, the completed policy and filled placeholders.
Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                const ServeOptions& options);

// --- request paths ---

// Percent-decodes; bytes that do not form valid UTF-8 become U+FFFD. Malformed escapes stay as
// they are.
std::string percent_decode_lossy(std::string_view text);

// Replaces every ill-formed UTF-8 subsequence by U+FFFD (one per maximal subpart).
std::string utf8_lossy(std::string_view bytes);

// The lookup path of a request: query and fragment dropped, one trailing "/" dropped,
// percent-decoded, then "index.html" when empty, else without its leading "/".
std::string normalize_request_path(std::string_view request_path);

// --- MIME types ---

// The type told by the content's signature, or nothing when the signature tells nothing.
std::optional<std::string_view> sniff_mime_type(std::span<const std::uint8_t> bytes);

// The type told by the text after the last "." of the path; "text/html" for anything else.
std::string_view mime_type_for_extension(std::string_view path);

// Signature first; the extension when the signature tells nothing or the path ends in ".svg".
std::string_view mime_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

// --- content security policy ---

// Directives in their order of appearance, each with its sources. A repeated directive is
// dropped, as browsers ignore all but the first.
using PolicyDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

PolicyDirectives parse_csp(std::string_view policy);
std::string format_csp(const PolicyDirectives& directives);

struct PolicyAdditions {
  std::vector<std::string> script_nonces;  // "'nonce-N'"
  std::vector<std::string> script_hashes;  // "'sha256-...'"
  std::vector<std::string> style_nonces;
  std::vector<std::string> style_hashes;
  std::string isolation_origin;  // empty = none
};

std::string complete_csp(std::string_view policy, const PolicyAdditions& additions);

// The policy source "'sha256-<base64 of the digest>'" of some script or style text.
std::string csp_hash_source(std::span<const std::uint8_t> bytes);
std::string csp_hash_source(std::string_view text);

// --- page placeholders ---

// Replaces each occurrence of the placeholder by a fresh decimal number from random64 and returns
// one "'nonce-N'" source per occurrence.
std::vector<std::string> replace_nonce_placeholders(std::string& page, std::string_view placeholder,
                                                    const std::function<std::uint64_t()>& random64);

// Replaces all placeholders in one left-to-right pass: inserted values are never searched again.
std::string fill_templates(std::string_view page,
                           const std::vector<std::pair<std::string, std::string>>& templates);

// --- compression ---

Result<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace shell
