// Serving embedded assets: lookup with fallbacks, MIME types, policy completion, placeholders; and
// the build-time tools that make the tables and the window icon.
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Files = std::map<std::string, std::string>;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The output starts at Brotli's upper bound for the input size; BrotliEncoderCompress lowers
// `size` to the bytes it wrote and the vector is trimmed to that.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
      reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// An AssetTable over storage it owns, built the way the packer builds one.
class TestTable {
 public:
  struct Page {
    std::string key;
    std::vector<std::string> script_hashes;
    std::vector<std::string> style_hashes;
  };

  // The AssetTable refers to the strings and vectors held in these members instead of owning them,
  // so the object must stay where it was built, which is why copying is deleted.
  TestTable(const Files& files, std::vector<std::string> global_script_hashes = {},
            std::vector<std::string> global_style_hashes = {}, std::vector<Page> pages = {})
      : global_scripts_(std::move(global_script_hashes)),
        global_styles_(std::move(global_style_hashes)),
        pages_(std::move(pages)) {
    for (const auto& [key, content] : files) {  // std::map iterates sorted by key
      keys_.push_back(key);
      blobs_.push_back(brotli(content));
    }
    // Entries are made only after keys_ and blobs_ are complete, because growing those vectors
    // could move short strings and leave earlier views dangling.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], blobs_[i]});
    global_script_views_.assign(global_scripts_.begin(), global_scripts_.end());
    global_style_views_.assign(global_styles_.begin(), global_styles_.end());
    for (const auto& page : pages_) {
      // Each page adds two views, scripts then styles, so page i's lists sit at positions 2i and
      // 2i + 1 used in the next loop.
      page_views_.emplace_back(page.script_hashes.begin(), page.script_hashes.end());
      page_views_.emplace_back(page.style_hashes.begin(), page.style_hashes.end());
    }
    for (std::size_t i = 0; i < pages_.size(); ++i) {
      page_hashes_.push_back({pages_[i].key, page_views_[2 * i], page_views_[2 * i + 1]});
    }
    // The table is assembled last, when every backing member has its final contents.
    table_ = {entries_, global_script_views_, global_style_views_, page_hashes_};
  }

  TestTable(const TestTable&) = delete;
  const shell::AssetTable& table() const { return table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> blobs_;
  std::vector<shell::AssetEntry> entries_;
  std::vector<std::string> global_scripts_;
  std::vector<std::string> global_styles_;
  std::vector<Page> pages_;
  std::vector<std::string_view> global_script_views_;
  std::vector<std::string_view> global_style_views_;
  std::vector<std::vector<std::string_view>> page_views_;
  std::vector<shell::PageHashes> page_hashes_;
  shell::AssetTable table_;
};

// The base policy that pages are served under before sources are added to it.
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
// A global script hash that the entry page's completed policy must list after 'self'.
constexpr std::string_view kScriptHash = "'sha256-c2NyaXB0IG9mIHRoZSBpbnRlcmZhY2U='";
// The isolation origin, which completion appends to default-src of pages.
constexpr std::string_view kIsolationOrigin = "isolation-1234://localhost";

const std::string kEntryPage =
    "<!doctype html><html lang=\"en\"><head><script type=\"module\" crossorigin "
    "src=\"/assets/app.js\"></script></head><body><div id=\"app\"></div></body></html>";

// Built once on first use and shared by the tests; it holds a UTF-8 file name and one containing
// U+FFFD for the percent-decoding lookups, one global script hash, and an index.html page entry
// with no hashes of its own.
const TestTable& interface_table() {
  static const TestTable table(
      {
          {"/index.html", kEntryPage},
          {"/about.html", "<p>about</p>"},
          {"/docs/index.html", "<p>docs</p>"},
          {"/assets/app.js", "console.log('__ORIGIN__')"},
          {"/assets/font.woff2", "wOF2 font bytes"},
          {"/na\xC3\xAFve.css", "body{}"},
          {"/bad\xEF\xBF\xBD.css", "body{}"},
      },
      {std::string(kScriptHash)}, {}, {{"/index.html", {}, {}}});
  return table;
}

// The nonce and debug callbacks capture `this`, so a RecordingOptions must not be copied or moved:
// a copy's options would still count and log into the original.
struct RecordingOptions {
  std::vector<std::string> debug_records;
  std::uint64_t next_nonce = 1;
  shell::ServeOptions options;

  RecordingOptions() {
    options.base_csp = std::string(kPolicy);
    options.isolation_origin = std::string(kIsolationOrigin);
    // Returns the current value, then increments it; starting at 1, a page's nonces are 1, 2, 3 in
    // the order drawn.
    options.random64 = [this] { return next_nonce++; };
    options.debug = [this](const std::string& record) { debug_records.push_back(record); };
  }
};

// --- lookup ---

struct LookupCase {
  std::string request;
  std::string key;
};

// Names each case by its request path in test output.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ResolvesRequestPathToKey) {
  RecordingOptions recording;
  auto served =
      shell::serve_asset(interface_table().table(), GetParam().request, recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_EQ(served->key, GetParam().key);
}

// Empty and "/" requests, unknown routes and directories without their own file end at an HTML
// file; the path stops at the first '?' or '#', so "#frag?not-a-query" is cut at '#'; %2F is
// decoded before lookup; and an invalid %FF becomes U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                      LookupCase{"/index.html", "/index.html"},
                      LookupCase{"/settings", "/index.html"},
                      LookupCase{"/settings/deeper/route", "/index.html"},
                      LookupCase{"/about", "/about.html"}, LookupCase{"/about/", "/about.html"},
                      LookupCase{"/docs", "/docs/index.html"},
                      LookupCase{"/docs/", "/docs/index.html"},
                      LookupCase{"/assets/app.js?v=1#top", "/assets/app.js"},
                      LookupCase{"/assets/app.js#frag?not-a-query", "/assets/app.js"},
                      LookupCase{"/assets/font.woff2?v=7.4.47", "/assets/font.woff2"},
                      LookupCase{"/assets%2Fapp.js", "/assets/app.js"},
                      LookupCase{"/na%C3%AFve.css", "/na\xC3\xAFve.css"},
                      LookupCase{"/bad%FF.css", "/bad\xEF\xBF\xBD.css"}));

// The fallbacks run in order name, name.html, name/index.html, index.html, one debug record for
// each miss, with the leading slash already gone; the entry page then gets the isolation origin in
// default-src and a new script-src of 'self' plus the global hash.
TEST(AssetFallback, LogsEachFallbackTriedForAPageRoute) {
  RecordingOptions recording;
  auto served = shell::serve_asset(interface_table().table(), "/settings", recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_THAT(recording.debug_records,
              ElementsAre("asset settings not found; fallback to settings.html",
                          "asset settings.html not found; fallback to settings/index.html",
                          "asset settings/index.html not found; fallback to index.html"));
  EXPECT_EQ(served->csp,
            "default-src 'self' isolation-1234://localhost; style-src 'self' "
            "'unsafe-inline'; script-src 'self' " +
                std::string(kScriptHash));
}

// "/about" logs one miss before finding about.html, and an existing file logs nothing.
TEST(AssetFallback, StopsAtTheFirstFallbackFound) {
  RecordingOptions recording;
  ASSERT_TRUE(shell::serve_asset(interface_table().table(), "/about", recording.options).ok());
  EXPECT_THAT(recording.debug_records,
              ElementsAre("asset about not found; fallback to about.html"));
  recording.debug_records.clear();
  ASSERT_TRUE(
      shell::serve_asset(interface_table().table(), "/assets/app.js", recording.options).ok());
  EXPECT_TRUE(recording.debug_records.empty());
}

// With no index.html, the request fails after all three fallbacks were logged, naming the
// normalised path.
TEST(AssetFallback, FailsOnlyWithoutAnEntryPage) {
  TestTable table(Files{{"/assets/app.js", "x"}});
  RecordingOptions recording;
  auto served = shell::serve_asset(table.table(), "/settings", recording.options);
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.message(), "asset not found: settings");
  EXPECT_EQ(recording.debug_records.size(), 3u);
}

// --- request paths ---

struct DecodeCase {
  std::string input;
  std::string decoded;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class PercentDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Decoding never fails: malformed escapes stay as written and ill-formed bytes become U+FFFD, so
// the result is always valid UTF-8.
TEST_P(PercentDecoding, DecodesToValidUtf8) {
  EXPECT_EQ(shell::percent_decode_lossy(GetParam().input), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PercentDecoding,
    ::testing::Values(DecodeCase{"a%20b%2fc", "a b/c"}, DecodeCase{"%zz%4", "%zz%4"},
                      DecodeCase{"100%", "100%"}, DecodeCase{"%C3%A9", "\xC3\xA9"},
                      DecodeCase{"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
                      DecodeCase{"x%FFy", "x\xEF\xBF\xBDy"},
                      // a truncated sequence is one replacement, then decoding goes on
                      DecodeCase{"%E2%82z", "\xEF\xBF\xBDz"},
                      // surrogates and overlong forms are ill-formed byte by byte
                      DecodeCase{"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      DecodeCase{"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      // raw invalid bytes are replaced as well
                      DecodeCase{"a\xFF", "a\xEF\xBF\xBD"}));

// Exactly one leading and one trailing slash are removed, and a path that is empty once its query
// is cut becomes "index.html".
TEST(RequestPath, DropsOnlyOneTrailingAndOneLeadingSlash) {
  EXPECT_EQ(shell::normalize_request_path("/a/b//"), "a/b/");
  EXPECT_EQ(shell::normalize_request_path("//a"), "/a");
  EXPECT_EQ(shell::normalize_request_path("/?q=1"), "index.html");
}

// --- MIME types ---

struct MimeCase {
  std::string path;
  std::string content;
  std::string mime;
};

void PrintTo(const MimeCase& c, std::ostream* os) { *os << c.path; }

class MimeTypes : public ::testing::TestWithParam<MimeCase> {};

// A content signature decides first, then the extension; an unknown extension with no signature
// gives text/html.
TEST_P(MimeTypes, SignatureFirstThenExtension) {
  const auto bytes = bytes_of(GetParam().content);
  EXPECT_EQ(shell::mime_type_for(GetParam().path, bytes), GetParam().mime);
}

// Note the fallbacks: ".bin" is application/octet-stream, while ".txt", a name without an
// extension, a dot only in a folder name and an ".eot" without a signature all come out as
// text/html.
INSTANTIATE_TEST_SUITE_P(
    Files, MimeTypes,
    ::testing::Values(
        MimeCase{"/assets/app.js", "console.log(1)", "text/javascript"},
        MimeCase{"/assets/app.css", "body{}", "text/css"},
        MimeCase{"/index.html", "<!doctype html>", "text/html"},
        MimeCase{"/data.json", "{}", "application/json"},
        MimeCase{"/blob.bin", "plain text", "application/octet-stream"},
        MimeCase{"/favicon.ico", std::string("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
        MimeCase{"/f.woff", "wOFF\x00\x01", "application/font-woff"},
        MimeCase{"/f.woff2", "wOF2\x00\x01", "application/font-woff"},
        MimeCase{"/f.ttf", std::string("\x00\x01\x00\x00\x00\x12", 6), "application/font-sfnt"},
        // text that happens to begin like a font or an image is still text
        MimeCase{"/data.json", "true", "application/json"},
        MimeCase{"/assets/otto.js", "OTTO = 1", "text/javascript"},
        MimeCase{"/assets/gif.js", "GIF89a()", "text/javascript"},
        // the signature wins over a misleading extension...
        MimeCase{"/renamed.css", "wOF2\x00\x01", "application/font-woff"},
        // ...except for ".svg", which is text whatever it starts with
        MimeCase{"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
        MimeCase{"/odd.svg", "wOFF", "image/svg+xml"},
        MimeCase{"/f.eot", "\x01\x02\x03\x04 no signature", "text/html"},
        MimeCase{"/notes.txt", "hello", "text/html"}, MimeCase{"/LICENSE", "MIT", "text/html"},
        MimeCase{"/dir.d/file", "x", "text/html"}));

// A script is served with its type and without any policy.
TEST(ServedAsset, ScriptHasItsTypeAndNoPolicy) {
  RecordingOptions recording;
  auto served = shell::serve_asset(interface_table().table(), "/assets/app.js", recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_EQ(served->mime, "text/javascript");
  EXPECT_FALSE(served->csp.has_value());
}

// The font's type comes from its "wOF2" signature, and its bytes are served decompressed and
// unchanged.
TEST(ServedAsset, FontTypedBySignature) {
  RecordingOptions recording;
  auto served =
      shell::serve_asset(interface_table().table(), "/assets/font.woff2", recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  EXPECT_EQ(served->mime, "application/font-woff");
  EXPECT_EQ(text_of(served->bytes), "wOF2 font bytes");
}

// --- policy completion ---

struct PolicyCase {
  std::string name;
  std::string policy;
  shell::PolicyAdditions additions;
  std::string completed;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.name; }

class PolicyCompletion : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyCompletion, AddsSourcesInOrder) {
  EXPECT_EQ(shell::complete_csp(GetParam().policy, GetParam().additions), GetParam().completed);
}

// 'self' is added only when missing and placed after existing sources; nonces go before hashes;
// the isolation origin is added to default-src once; missing directives are appended at the end;
// spacing is normalised, empty directives dropped and a repeated directive's later copy discarded.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyCompletion,
    ::testing::Values(
        PolicyCase{"EntryPage",
                   std::string(kPolicy),
                   {.script_hashes = {"'sha256-H'"}, .isolation_origin = "iso://x"},
                   "default-src 'self' iso://x; style-src 'self' 'unsafe-inline'; "
                   "script-src 'self' 'sha256-H'"},
        PolicyCase{"SelfNotRepeated",
                   "script-src 'self' https://cdn",
                   {.script_nonces = {"'nonce-7'"}, .script_hashes = {"'sha256-H'"}},
                   "script-src 'self' https://cdn 'nonce-7' 'sha256-H'"},
        PolicyCase{"SelfAddedAfterExistingSources",
                   "script-src https://cdn",
                   {.script_nonces = {"'nonce-7'", "'nonce-8'"}, .script_hashes = {"'sha256-H'"}},
                   "script-src https://cdn 'self' 'nonce-7' 'nonce-8' 'sha256-H'"},
        PolicyCase{"NothingToAdd", std::string(kPolicy), {}, std::string(kPolicy)},
        PolicyCase{"StylesLikeScripts",
                   std::string(kPolicy),
                   {.style_nonces = {"'nonce-9'"}, .style_hashes = {"'sha256-S'"}},
                   "default-src 'self'; style-src 'self' 'unsafe-inline' 'nonce-9' 'sha256-S'"},
        PolicyCase{"CreatesDirectivesAtTheEnd",
                   "img-src data:",
                   {.script_hashes = {"'sha256-H'"}, .isolation_origin = "iso://x"},
                   "img-src data:; script-src 'self' 'sha256-H'; default-src iso://x"},
        PolicyCase{"OriginNotRepeated",
                   "default-src 'self' iso://x",
                   {.isolation_origin = "iso://x"},
                   "default-src 'self' iso://x"},
        PolicyCase{"IsolationPage",
                   "default-src 'none'; frame-src iso:",
                   {.script_nonces = {"'nonce-1'"},
                    .script_hashes = {"'sha256-A'", "'sha256-B'", "'sha256-C'"},
                    .style_hashes = {"'sha256-S'"}},
                   "default-src 'none'; frame-src iso:; script-src 'self' 'nonce-1' 'sha256-A' "
                   "'sha256-B' 'sha256-C'; style-src 'self' 'sha256-S'"},
        PolicyCase{"NormalisesSpacingAndDropsRepeats",
                   "  default-src   'self' ;; img-src\tdata: ; default-src *",
                   {},
                   "default-src 'self'; img-src data:"}),
    [](const auto& info) { return info.param.name; });

// --- pages: nonces and templates ---

TEST(ServedPage, NoncesThenHashesPerPlaceholder) {
  // Two script nonce placeholders and one style placeholder, with global and page-specific hashes
  // for both kinds.
  TestTable table({{"/index.html",
                    "<script nonce=\"__SHELL_SCRIPT_NONCE__\">a()</script>"
                    "<script nonce=\"__SHELL_SCRIPT_NONCE__\">b()</script>"
                    "<style nonce=\"__SHELL_STYLE_NONCE__\">p{}</style>"}},
                  {"'sha256-G'"}, {"'sha256-GS'"},
                  {{"/index.html", {"'sha256-P1'", "'sha256-P2'"}, {}}});
  RecordingOptions recording;
  // The policy has no default-src and the isolation origin is cleared, so only script-src and
  // style-src are added.
  recording.options.base_csp = "default-src 'none'; frame-src iso:";
  recording.options.isolation_origin.clear();
  auto served = shell::serve_asset(table.table(), "/", recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  // Each placeholder gets its own nonce in document order, 1 and 2 for the scripts and 3 for the
  // style.
  EXPECT_EQ(text_of(served->bytes),
            "<script nonce=\"1\">a()</script><script nonce=\"2\">b()</script>"
            "<style nonce=\"3\">p{}</style>");
  // Each directive lists 'self', then its nonces, then global hashes, then the page's hashes.
  EXPECT_EQ(served->csp,
            "default-src 'none'; frame-src iso:; script-src 'self' 'nonce-1' 'nonce-2' "
            "'sha256-G' 'sha256-P1' 'sha256-P2'; style-src 'self' 'nonce-3' 'sha256-GS'");
}

// Starting at the largest 64-bit value, the unsigned increment wraps, so the first request gets
// 18446744073709551615 and the second 0, both printed in decimal.
TEST(ServedPage, NoncesAreFreshPerRequest) {
  TestTable table(Files{{"/index.html", "<script nonce=\"__SHELL_SCRIPT_NONCE__\"></script>"}});
  RecordingOptions recording;
  recording.next_nonce = 18446744073709551615u;
  auto first = shell::serve_asset(table.table(), "/", recording.options);
  auto second = shell::serve_asset(table.table(), "/", recording.options);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_THAT(*first->csp, HasSubstr("'nonce-18446744073709551615'"));
  EXPECT_THAT(*second->csp, HasSubstr("'nonce-0'"));
  EXPECT_NE(first->bytes, second->bytes);
}

// Templates are filled in HTML pages only; the script keeps its placeholder.
TEST(ServedPage, TemplatesFilledInHtmlOnly) {
  TestTable table(Files{{"/index.html", "<meta content=\"__ORIGIN__\">"},
                        {"/app.js", "const origin = '__ORIGIN__';"}});
  RecordingOptions recording;
  recording.options.templates = {{"__ORIGIN__", "tolva://localhost"}};
  auto page = shell::serve_asset(table.table(), "/index.html", recording.options);
  auto script = shell::serve_asset(table.table(), "/app.js", recording.options);
  ASSERT_TRUE(page.ok() && script.ok());
  EXPECT_EQ(text_of(page->bytes), "<meta content=\"tolva://localhost\">");
  EXPECT_EQ(text_of(script->bytes), "const origin = '__ORIGIN__';");
}

TEST(ServedPage, TemplateValuesAreInsertedVerbatim) {
  // A value must never be able to obtain a nonce or pull in another template's value.
  TestTable table(Files{{"/index.html", "[__A__][__B__]"}});
  RecordingOptions recording;
  recording.options.templates = {{"__A__", "__SHELL_SCRIPT_NONCE__ __B__"}, {"__B__", "b"}};
  auto served = shell::serve_asset(table.table(), "/", recording.options);
  ASSERT_TRUE(served.ok()) << served.message();
  // A single pass inserts each value as written: the nonce placeholder and __B__ inside __A__'s
  // value are not filled.
  EXPECT_EQ(text_of(served->bytes), "[__SHELL_SCRIPT_NONCE__ __B__][b]");
  // No nonce was drawn, so the policy gains no script-src.
  EXPECT_EQ(served->csp,
            "default-src 'self' isolation-1234://localhost; style-src 'self' "
            "'unsafe-inline'");
}

// At position 0 both "__KEY__X" and "__KEY__" match and the longer wins, giving "2"; the later
// "__KEY__" gives "1"; an empty placeholder matches nothing.
TEST(FillTemplates, EarliestThenLongestPlaceholderWins) {
  EXPECT_EQ(shell::fill_templates("__KEY__X __KEY__", {{"__KEY__", "1"}, {"__KEY__X", "2"}}),
            "2 1");
  EXPECT_EQ(shell::fill_templates("no placeholders", {{"", "never"}}), "no placeholders");
}

// --- decompression ---

TEST(ServedAsset, EachRequestDecompressesIntoItsOwnBuffer) {
  RecordingOptions recording;
  auto first = shell::serve_asset(interface_table().table(), "/assets/app.js", recording.options);
  auto second = shell::serve_asset(interface_table().table(), "/assets/app.js", recording.options);
  ASSERT_TRUE(first.ok() && second.ok());
  // Distinct buffers: writing into the first answer must leave the second's bytes intact.
  EXPECT_NE(first->bytes.data(), second->bytes.data());
  first->bytes[0] = 'X';
  EXPECT_EQ(text_of(second->bytes), "console.log('__ORIGIN__')");
}

// Bytes that are not a valid Brotli stream make serving fail with the asset's key in the message.
TEST(ServedAsset, CorruptEntryIsAnError) {
  const std::vector<std::uint8_t> corrupt{0x1b, 0xff, 0xff, 0xff, 0xff, 0xff};
  const shell::AssetEntry entries[] = {{"/x.js", corrupt}};
  const shell::AssetTable table{entries, {}, {}, {}};
  RecordingOptions recording;
  auto served = shell::serve_asset(table, "/x.js", recording.options);
  ASSERT_FALSE(served.ok());
  EXPECT_THAT(served.message(), HasSubstr("failed to decompress asset /x.js: brotli stream:"));
}

TEST(BrotliDecompress, RoundTripsLargeInput) {
  std::string text;
  // Many comma-separated numbers give a large, compressible text; the prefix of its first 100
  // compressed bytes must then fail to decode.
  for (int i = 0; i < 200000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  auto decoded = shell::brotli_decompress(brotli(text));
  ASSERT_TRUE(decoded.ok()) << decoded.message();
  EXPECT_EQ(text_of(*decoded), text);
  const auto compressed = brotli(text);
  EXPECT_FALSE(shell::brotli_decompress(std::span<const std::uint8_t>(compressed).first(100)).ok());
}

// --- hashing ---

TEST(CspHash, MatchesKnownSha256) {
  // These are the standard SHA-256 digests of "abc" and of empty input, in base64, quoted and
  // prefixed with sha256- as a policy source.
  EXPECT_EQ(shell::csp_hash_source(std::string_view("abc")),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(shell::csp_hash_source(std::string_view("")),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// --- build-time tools, run as the build runs them ---

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "assets_test_XXXXXX").string();
    // mkdtemp replaces the trailing X's of `pattern` in place and creates that folder.
    path_ = mkdtemp(pattern.data());
  }
  // The whole tree is removed, whatever the test wrote into it.
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Creates any missing parent folders before writing the file in binary mode.
  void write(const std::string& relative, std::string_view content) const {
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << content;
  }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The build puts each tool at tools/<name>/<name> under the binary folder.
fs::path tool_path(const std::string& name) {
  return fs::path(TOLVA_BINARY_DIR) / "tools" / name / name;
}

// The command runs through the shell with its error output discarded; the raw status is nonzero
// when the tool fails.
int run(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

// Single quotes keep spaces in paths from splitting shell arguments.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The string literals of one generated hash array.
std::vector<std::string> hash_array(const std::string& source, const std::string& name) {
  // Matches the generated declaration and takes its body up to the first closing brace; when the
  // array is absent the single "<missing ...>" element makes the comparison fail under a readable
  // name.
  const std::regex array("std::array<std::string_view, \\d+> " + name + "\\{([^}]*)\\}");
  std::smatch match;
  if (!std::regex_search(source, match, array)) return {"<missing " + name + ">"};
  std::vector<std::string> values;
  const std::string body = match[1];
  const std::regex literal("\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), literal);
       it != std::sregex_iterator(); ++it) {
    values.push_back((*it)[1]);
  }
  return values;
}

class PackAssetsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests of an unbuilt tool are skipped rather than failed.
    if (!fs::exists(tool_path("pack-assets"))) GTEST_SKIP() << "pack-assets not built";
  }

  // Every run packs `input` into out/table.cpp with its blob beside it, under the symbol
  // test::table, plus the options in `extra`.
  int pack(const std::string& extra) const {
    return run(quoted(tool_path("pack-assets")) + " --dir " + quoted(input.path()) + " --output " +
               quoted(output.path() / "out/table.cpp") + " --symbol test::table " + extra);
  }

  TemporaryFolder input;
  TemporaryFolder output;
};

const std::string kIsolationScript = "\n  window.__hook = 1;\n";
const std::string kHookScript = "window.__TOLVA_HOOK__ = (message) => message;\n";
// CR LF line ends, a commented-out script, an uppercase tag with a space before '>', an external
// script and a '>' inside a quoted attribute test how inline blocks are found.
const std::string kIsolationPage =
    "<!doctype html><html><head>\r\n"
    "<style>\r\n  body { display: none }\r\n</style>\r\n"
    "<!-- <script>commented out</script> -->\n"
    "<SCRIPT nonce=\"__SHELL_SCRIPT_NONCE__\">" +
    kIsolationScript +
    "</SCRIPT >\n"
    "<script src=\"/index.js\"></script>\n"
    "<script data-src='x>y'>" +
    kHookScript +
    "</script>\n"
    "</head><body></body></html>\n";

TEST_F(PackAssetsTool, TableRoundTripsFilesAndHashes) {
  input.write("index.html", kIsolationPage);
  input.write("index.js", kHookScript);
  input.write("sub/dir/data.bin", std::string(5000, '\x07') + "end");
  ASSERT_EQ(pack("--script-hash-glob index.js --style-hash-inline index.html "
                 "--page-inline-scripts index.html"),
            0);

  const std::string source = read_file(output.path() / "out/table.cpp");
  const std::string blob = read_file(output.path() / "out/table.bin");
  // Each generated entry names a key and an offset and size into table.bin, and that slice must
  // decompress to the original file.
  const std::regex entry("\\{\"([^\"]+)\", \\{\\w+ \\+ (\\d+), (\\d+)\\}\\}");
  std::map<std::string, std::string> unpacked;
  std::vector<std::string> order;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const auto offset = std::stoul((*it)[2]);
    const auto size = std::stoul((*it)[3]);
    ASSERT_LE(offset + size, blob.size());
    auto bytes = shell::brotli_decompress(
        std::span(reinterpret_cast<const std::uint8_t*>(blob.data()) + offset, size));
    ASSERT_TRUE(bytes.ok()) << bytes.message();
    order.push_back((*it)[1]);
    unpacked[(*it)[1]] = text_of(*bytes);
  }
  // Keys come out sorted, with a leading slash and with their subfolders.
  EXPECT_THAT(order, ElementsAre("/index.html", "/index.js", "/sub/dir/data.bin"));
  EXPECT_EQ(unpacked["/index.html"], kIsolationPage);
  EXPECT_EQ(unpacked["/sub/dir/data.bin"], std::string(5000, '\x07') + "end");

  // The global script hash is that of index.js's content.
  EXPECT_THAT(hash_array(source, "kGlobalScriptHashes"),
              ElementsAre(shell::csp_hash_source(kHookScript)));
  // Browsers hash the text after turning CR LF into LF.
  EXPECT_THAT(
      hash_array(source, "kGlobalStyleHashes"),
      ElementsAre(shell::csp_hash_source(std::string_view("\n  body { display: none }\n"))));
  // The page's hashes cover only its two inline scripts, in order; the commented-out block and the
  // external script are not counted.
  EXPECT_THAT(
      hash_array(source, "kPage0ScriptHashes"),
      ElementsAre(shell::csp_hash_source(kIsolationScript), shell::csp_hash_source(kHookScript)));
  EXPECT_THAT(source, HasSubstr("{\"/index.html\", kPage0ScriptHashes, kPage0StyleHashes}"));
  EXPECT_THAT(source, HasSubstr("namespace test {"));
  EXPECT_THAT(source, HasSubstr("const shell::AssetTable& table()"));
}

// Each option naming something absent, or an invalid symbol, makes packing fail without leaving an
// output file, while a valid page name succeeds.
TEST_F(PackAssetsTool, RefusesNamesThatMatchNothing) {
  input.write("index.html", "<p>no inline blocks</p>");
  input.write("assets/app.css", "body{}");
  EXPECT_NE(pack("--script-hash-glob 'assets/*.js'"), 0);
  EXPECT_NE(pack("--style-hash-inline index.html"), 0);
  EXPECT_NE(pack("--page missing.html"), 0);
  EXPECT_NE(pack("--symbol 'not a name'"), 0);
  EXPECT_FALSE(fs::exists(output.path() / "out/table.cpp"));
  EXPECT_EQ(pack("--page index.html"), 0);
}

// Two --dir folders are packed into one table, and a glob may match a file from the second folder.
TEST_F(PackAssetsTool, PacksSeveralFoldersAsOne) {
  TemporaryFolder built;
  input.write("index.html", "<p>page</p>");
  built.write("seal.js", "window.seal = 1;\n");
  const std::string second = "--dir " + quoted(built.path()) + " --page index.html";
  ASSERT_EQ(pack(second + " --script-hash-glob seal.js"), 0);
  const std::string source = read_file(output.path() / "out/table.cpp");
  EXPECT_THAT(source, HasSubstr("{\"/index.html\", {"));
  EXPECT_THAT(source, HasSubstr("{\"/seal.js\", {"));
  EXPECT_THAT(hash_array(source, "kGlobalScriptHashes"),
              ElementsAre(shell::csp_hash_source(std::string_view("window.seal = 1;\n"))));

  // One key from two folders would leave which one is served to chance.
  built.write("index.html", "<p>other</p>");
  fs::remove(output.path() / "out/table.cpp");
  // The same key in both folders makes packing fail and write nothing.
  EXPECT_NE(pack(second), 0);
  EXPECT_FALSE(fs::exists(output.path() / "out/table.cpp"));
}

TEST(DecodeIconTool, PixelsMatchAnIndependentDecoder) {
  if (!fs::exists(tool_path("decode-icon"))) GTEST_SKIP() << "decode-icon not built";
  TemporaryFolder output;
  const fs::path png = fs::path(TOLVA_SOURCE_DIR) / "icons/32x32.png";
  const fs::path generated = output.path() / "icon.cpp";
  ASSERT_EQ(run(quoted(tool_path("decode-icon")) + " --png " + quoted(png) + " --output " +
                quoted(generated) + " --symbol app::icon --width 32 --height 32"),
            0);
  const std::string source = read_file(generated);
  std::string pixels;
  const std::regex byte("0x([0-9a-f]{2}),");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), byte);
       it != std::sregex_iterator(); ++it) {
    pixels.push_back(static_cast<char>(std::stoi((*it)[1], nullptr, 16)));
  }
  // A 32 by 32 icon at four bytes per pixel gives 4096 bytes.
  ASSERT_EQ(pixels.size(), 4096u);
  EXPECT_THAT(source, HasSubstr("extern const std::uint32_t icon_width = 32;"));

  // ImageMagick writes the same straight-alpha RGBA, if it is installed.
  const fs::path raw = output.path() / "icon.rgba";
  // The comparison with ImageMagick runs only when convert is present and succeeds.
  if (run("convert " + quoted(png) + " -depth 8 rgba:" + quoted(raw)) == 0) {
    EXPECT_TRUE(read_file(raw) == pixels);
  }

  const fs::path large = fs::path(TOLVA_SOURCE_DIR) / "icons/128x128.png";
  // A 128 by 128 image must be refused when 32 by 32 is asked for.
  EXPECT_NE(run(quoted(tool_path("decode-icon")) + " --png " + quoted(large) + " --output " +
                quoted(output.path() / "large.cpp") + " --symbol icon --width 32 --height 32"),
            0);
}

}  // namespace
