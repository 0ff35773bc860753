// The updater's platform-independent core: the version rule, the manifest and the check against a
// scripted endpoint, signatures made by the minisign tool, and packages made by tar.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include "facilities/updater/endpoint_settings.hpp"
#include "facilities/updater/link_containment.hpp"
#include "facilities/updater/minisign.hpp"
#include "facilities/updater/package_unpack.hpp"
#include "facilities/updater/release_version.hpp"
#include "facilities/updater/rfc3339.hpp"
#include "facilities/updater/update_check.hpp"
#include "facilities/updater/update_signature.hpp"
#include "support/fake_context.hpp"
#include "support/text_files.hpp"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;
using shell::testing::quoted;
using shell::testing::read_text;
using shell::testing::run;
using shell::testing::TempDir;
using shell::testing::write_text;
using ::testing::HasSubstr;
using ::testing::Not;

// Copies the file's text char for char into Bytes, the form that the signature and unpack calls
// take.
Bytes read_bytes(const fs::path& path) {
  std::string text = read_text(path);
  return Bytes(text.begin(), text.end());
}

// --- version rule -------------------------------------------------------------------------

SemVer version(std::string_view text) {
  // A failed parse is reported as a test failure naming the text, but a default SemVer is still
  // returned so the caller's expression can finish; that case then fails on its comparison as
  // well.
  auto parsed = parse_offered_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : SemVer{};
}

// A pair that the version rule must order strictly, with lower first.
struct OrderCase {
  std::string lower;
  std::string higher;
};

// Besides plain precedence, build metadata still decides once precedence ties: no metadata sorts
// below any, build.2 sorts before build.10 because numeric parts compare as numbers, and +2 sorts
// before +a because a numeric part sorts below an alphanumeric one.
TEST(UpdaterVersion, OrdersByPrecedenceThenBuildMetadata) {
  const OrderCase cases[] = {
      {"2.0.0", "2.1.0"},
      {"2.0.0", "v2.1.0"},
      {"1.9.9", "2.0.0"},
      {"2.0.0", "10.0.0"},
      {"2.0.0-rc.1", "2.0.0"},
      {"2.0.0", "2.0.1-beta.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-rc.1", "1.0.0"},
      {"2.0.0", "2.0.0+build.1"},
      {"2.0.0+build.2", "2.0.0+build.10"},
      {"2.0.0+2", "2.0.0+a"},
  };
  // Each pair is checked in both directions, so a comparison that ignored argument order and
  // always gave the same sign would fail.
  for (const auto& c : cases) {
    EXPECT_LT(compare_versions(version(c.lower), version(c.higher)), 0)
        << c.lower << " < " << c.higher;
    EXPECT_GT(compare_versions(version(c.higher), version(c.lower)), 0)
        << c.higher << " > " << c.lower;
  }
  // A leading v, even a repeated one, is dropped before comparing, so these pairs compare equal.
  EXPECT_EQ(compare_versions(version("v2.0.0"), version("2.0.0")), 0);
  EXPECT_EQ(compare_versions(version("vv2.0.0-rc.1+b"), version("2.0.0-rc.1+b")), 0);
}

// The refused texts cover the empty string, a lone v, two or four numeric parts, an uppercase V or
// another prefix letter, an empty pre-release after the dash, and a leading zero in a numeric
// part.
TEST(UpdaterVersion, RefusesTextThatIsNoVersion) {
  for (std::string_view text :
       {"", "v", "2.0", "2.0.0.1", "V2.0.0", "x2.0.0", "2.0.0-", "02.0.0"}) {
    EXPECT_FALSE(parse_offered_version(text)) << text;
  }
  // version_text prints the version without its leading v but keeps the pre-release and build
  // metadata unchanged.
  EXPECT_EQ(version_text(version("v2.0.1-beta.1+exp.sha.5114f85")), "2.0.1-beta.1+exp.sha.5114f85");
}

// --- RFC 3339 -----------------------------------------------------------------------------

TEST(UpdaterDate, AcceptsExactlyRfc3339DateTimes) {
  // The accepted texts include lowercase t and z, a fractional second with a numeric offset,
  // February 29 of leap years (2000 among them), and a leap second of 60.
  for (std::string_view text :
       {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-05-01T12:30:00.123456+02:00",
        "2024-02-29T00:00:00-05:00", "2000-02-29T23:59:59Z", "2016-12-31T23:59:60Z"}) {
    EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  }
  // The rejected texts cover a missing time or offset and a space as separator. They include
  // February 29 in 2023 and in 1900, which is divisible by 100 but not by 400. The rest are month
  // 13, April 31, hour 24, minute 60, an empty fraction, an offset without a colon or with hour
  // 24, a one-digit month and trailing text.
  for (std::string_view text :
       {"", "2024-05-01", "2024-05-01T12:30:00", "2024-05-01 12:30:00Z", "2023-02-29T00:00:00Z",
        "1900-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-04-31T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:60:00Z", "2024-05-01T12:30:00.Z",
        "2024-05-01T12:30:00+0200", "2024-05-01T12:30:00+24:00", "2024-5-01T12:30:00Z",
        "2024-05-01T12:30:00Zjunk", "yesterday"}) {
    EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
  }
}

// --- endpoint settings --------------------------------------------------------------------

TEST(UpdaterSettings, AcceptsOnlyHttpsEndpoints) {
  // The scheme is matched without regard to case, since the uppercase second URL passes.
  std::vector<std::string> good = {"https://releases.example.com/helper/latest.json",
                                   "HTTPS://Releases.Example.com/latest.json"};
  EXPECT_TRUE(check_endpoints(good));
  // Each bad URL follows a good one, so the check must look at every entry and not only the first,
  // and its message must name the URL that failed.
  for (std::string bad :
       {"http://releases.example.com/latest.json", "ftp://example.com/x", "file:///etc/passwd",
        "releases.example.com/latest.json", "https://", ""}) {
    std::vector<std::string> endpoints = {good[0], bad};
    auto checked = check_endpoints(endpoints);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.message(), "the update endpoint is not an HTTPS URL: " + bad);
  }
}

// --- manifest and check -------------------------------------------------------------------

struct LogLine {
  // One log call captured from the check, with level and text as they were passed.
  LogLevel level;
  std::string message;
};

// Answers each endpoint from a script and records what the check logs and fetches.
class ScriptedEndpoints {
 public:
  // The reply can be a success or a failure. std::map::emplace keeps the first answer if the same
  // URL is scripted twice.
  void answer(std::string url, Result<EndpointReply> reply) {
    replies_.emplace(std::move(url), std::move(reply));
  }

  // Runs check_for_update with a fetcher and a logger that write into fetched and logged, so a
  // test can read afterwards what was requested and what was reported. The running version
  // defaults to 2.0.0, which the expected outcomes in the tests below assume.
  Result<std::optional<PendingUpdate>> check(std::vector<std::string> endpoints,
                                             std::string_view running = "2.0.0") {
    endpoints_ = std::move(endpoints);
    CheckInput input{endpoints_, version(running)};
    return check_for_update(
        input,
        [this](const std::string& url) {
          // The URL is recorded before it is looked up, so fetched also lists requests that had no
          // scripted answer, in the order they were made.
          fetched.push_back(url);
          auto found = replies_.find(url);
          // An unscripted URL fails like a broken request with the text "no answer", which several
          // tests expect word for word.
          if (found == replies_.end()) return Result<EndpointReply>(make_error("no answer"));
          return found->second;
        },
        [this](LogLevel level, std::string message) {
          logged.push_back({level, std::move(message)});
        });
  }

  // Both the level and the whole text must match; a substring is not enough.
  bool logged_line(LogLevel level, const std::string& message) const {
    for (const auto& line : logged) {
      if (line.level == level && line.message == message) return true;
    }
    return false;
  }

  // URLs in the order the check requested them.
  std::vector<std::string> fetched;
  std::vector<LogLine> logged;

 private:
  // Scripted replies keyed by URL.
  std::map<std::string, Result<EndpointReply>> replies_;
  // The endpoint list of the latest check call, held as a member while check_for_update runs.
  std::vector<std::string> endpoints_;
};

constexpr const char* kEndpoint = "https://releases.example.com/latest.json";

// A manifest in the platforms form with entries for two platforms. The check looks up
// linux-x86_64-app and then linux-x86_64, as the logging test shows. The darwin entry has a
// different url and signature, so a case that picked the wrong entry would fail on both.
Json linux_manifest(std::string version) {
  return {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2024-05-01T12:30:00Z"},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://dl.example.com/p.tar.gz"}, {"signature", "c2ln"}}},
        {"darwin-aarch64", {{"url", "https://dl.example.com/m.tar.gz"}, {"signature", "bQ=="}}}}}};
}

// One row: status and body make up the scripted reply, and the three expected fields select which
// outcome the loop checks.
struct CheckCase {
  std::string name;
  long status;
  std::string body;
  std::string error;    // expected failure text; empty when the check succeeds
  std::string offered;  // expected offered version; empty for "no update"
  std::string package_url;
};

TEST(UpdaterCheck, ReadsManifestsAndAppliesTheVersionRule) {
  // Returns the manifest as text with key removed when value is null, or set to value otherwise.
  // The manifest is taken by value, so the shared base manifest stays unchanged for the later
  // rows.
  auto with = [](Json manifest, const std::string& key, Json value) {
    if (value.is_null()) {
      manifest.erase(key);
    } else {
      manifest[key] = std::move(value);
    }
    return manifest.dump();
  };
  // Expected when the body has neither a platforms object nor a top-level url.
  const std::string no_url = "the `url` field was not set on the updater response";
  // The message lists the platform keys the check tried, in the order it tried them.
  const std::string other_only =
      "the updater response has no package for this platform (tried linux-x86_64-app, "
      "linux-x86_64)";
  // The single-package form, with url and signature at the top level and no platforms object.
  Json single = {
      {"version", "2.1.0"}, {"url", "https://dl.example.com/all.tar.gz"}, {"signature", "c2ln"}};
  // The app-specific key is present but has no signature, so the check passes over it and uses
  // linux-x86_64.
  Json app_without_signature = linux_manifest("2.1.0");
  app_without_signature["platforms"]["linux-x86_64-app"] = {{"url", "https://dl.example.com/a"}};
  Json app_complete = linux_manifest("2.1.0");
  app_complete["platforms"]["linux-x86_64-app"] = {{"url", "https://dl.example.com/a"},
                                                   {"signature", "c2ln"}};
  // With no entry for this platform, the same failure comes whether or not the offered version is
  // newer, as the darwin_only_old row shows.
  Json darwin_only = linux_manifest("2.1.0");
  darwin_only["platforms"].erase("linux-x86_64");
  Json darwin_only_old = darwin_only;
  darwin_only_old["version"] = "1.0.0";

  // A 204 means no update rather than an error, while 404 and 500 both give the generic fetch
  // failure. A null pub_date is accepted although a malformed one is not. 2.0.0-rc.1 ranks below
  // the running 2.0.0, so it offers nothing.
  const CheckCase cases[] = {
      {"newer", 200, linux_manifest("2.1.0").dump(), "", "2.1.0",
       "https://dl.example.com/p.tar.gz"},
      {"leading v", 200, linux_manifest("v2.1.0").dump(), "", "2.1.0",
       "https://dl.example.com/p.tar.gz"},
      {"patch pre-release", 200, linux_manifest("2.0.1-beta.1").dump(), "", "2.0.1-beta.1",
       "https://dl.example.com/p.tar.gz"},
      {"equal", 200, linux_manifest("2.0.0").dump(), "", "", ""},
      {"lower", 200, linux_manifest("1.9.0").dump(), "", "", ""},
      {"pre-release of the running version", 200, linux_manifest("2.0.0-rc.1").dump(), "", "", ""},
      {"no content", 204, "", "", "", ""},
      {"server error", 500, "oops", "Could not fetch a valid release JSON from the remote", "", ""},
      {"not found", 404, "", "Could not fetch a valid release JSON from the remote", "", ""},
      {"single package", 200, single.dump(), "", "2.1.0", "https://dl.example.com/all.tar.gz"},
      {"neither platforms nor url", 200, with(single, "url", nullptr), no_url, "", ""},
      {"url without signature", 200, with(single, "signature", nullptr),
       "the `signature` field was not set on the updater response", "", ""},
      {"no version", 200, with(single, "version", nullptr),
       "the `version` field was not set on the updater response", "", ""},
      {"version not semantic", 200, with(single, "version", "2.1"),
       "the `version` field of the updater response is not a semantic version: 2.1", "", ""},
      {"version a number", 200, with(single, "version", 2),
       "the `version` field of the updater response is not a string", "", ""},
      {"bad pub_date", 200, with(single, "pub_date", "2024-05-01 12:30"),
       "the `pub_date` field of the updater response is not an RFC 3339 date-time: 2024-05-01 "
       "12:30",
       "", ""},
      {"null pub_date", 200, with(single, "pub_date", nullptr), "", "2.1.0",
       "https://dl.example.com/all.tar.gz"},
      {"notes not text", 200, with(single, "notes", Json::array()),
       "the `notes` field of the updater response is not a string", "", ""},
      {"platforms not an object", 200, with(single, "platforms", "linux"),
       "the `platforms` field of the updater response is not an object", "", ""},
      {"platform entry not an object", 200, with(single, "platforms", {{"linux-x86_64", 1}}),
       "the `platforms.linux-x86_64` field of the updater response is not an object", "", ""},
      {"app key preferred", 200, app_complete.dump(), "", "2.1.0", "https://dl.example.com/a"},
      {"incomplete app key skipped", 200, app_without_signature.dump(), "", "2.1.0",
       "https://dl.example.com/p.tar.gz"},
      {"only another platform", 200, darwin_only.dump(), other_only, "", ""},
      {"only another platform, not newer", 200, darwin_only_old.dump(), other_only, "", ""},
      {"not an object", 200, "[1, 2]", "the updater response is not a JSON object", "", ""},
  };
  // Each row gets a fresh ScriptedEndpoints. Error rows stop after the message, and no-update rows
  // stop after seeing an empty optional.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedEndpoints endpoints;
    endpoints.answer(kEndpoint, EndpointReply{c.status, c.body});
    auto checked = endpoints.check({kEndpoint});
    if (!c.error.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.message(), c.error);
      continue;
    }
    ASSERT_TRUE(checked) << checked.message();
    if (c.offered.empty()) {
      EXPECT_FALSE(checked->has_value());
      continue;
    }
    ASSERT_TRUE(checked->has_value());
    EXPECT_EQ((*checked)->version, c.offered);
    EXPECT_EQ((*checked)->package.url, c.package_url);
    // Every successful row expects the same signature text, which the darwin entry does not carry,
    // so this also confirms which entry was chosen.
    EXPECT_EQ((*checked)->package.signature, "c2ln");
  }
}

TEST(UpdaterCheck, LogsEachStepAsTheCheckGoes) {
  // Each scenario uses its own instance, so logged holds only that scenario's lines.
  ScriptedEndpoints no_content;
  no_content.answer(kEndpoint, EndpointReply{204, ""});
  ASSERT_TRUE(no_content.check({kEndpoint}));
  EXPECT_TRUE(no_content.logged_line(LogLevel::Debug, "update endpoint returned 204 No Content"));

  ScriptedEndpoints failing;
  failing.answer(kEndpoint, EndpointReply{500, ""});
  ASSERT_FALSE(failing.check({kEndpoint}));
  EXPECT_TRUE(failing.logged_line(LogLevel::Error,
                                  "update endpoint did not respond with a successful status code"));

  // The deserialize error is logged with a prefix, and the same text without the prefix becomes
  // the result message, as the single-package rows above show.
  ScriptedEndpoints unfit;
  unfit.answer(kEndpoint, EndpointReply{200, R"({"version": "2.1.0"})"});
  ASSERT_FALSE(unfit.check({kEndpoint}));
  EXPECT_TRUE(unfit.logged_line(LogLevel::Error,
                                "failed to deserialize update response: the `url` field was not "
                                "set on the updater response"));

  // The manifest offers the running version, yet both platform lookups are still logged, though
  // linux-x86_64-app has no entry in the manifest.
  ScriptedEndpoints lookup;
  lookup.answer(kEndpoint, EndpointReply{200, linux_manifest("2.0.0").dump()});
  ASSERT_TRUE(lookup.check({kEndpoint}));
  EXPECT_TRUE(lookup.logged_line(LogLevel::Debug,
                                 "looking up the update package for platform linux-x86_64-app"));
  EXPECT_TRUE(lookup.logged_line(LogLevel::Debug,
                                 "looking up the update package for platform linux-x86_64"));
}

// A body that is not JSON ends the check at once: the second endpoint has a valid newer manifest
// but is never fetched. The message keeps its own prefix and omits the JSON library's exception
// tag.
TEST(UpdaterCheck, FailsOnABodyThatIsNotJson) {
  ScriptedEndpoints endpoints;
  endpoints.answer(kEndpoint, EndpointReply{200, "<html>moved</html>"});
  endpoints.answer("https://b.example.com/", EndpointReply{200, linux_manifest("2.1.0").dump()});
  auto checked = endpoints.check({kEndpoint, "https://b.example.com/"});
  ASSERT_FALSE(checked);
  EXPECT_THAT(checked.message(), HasSubstr("the updater response is not valid JSON: "));
  EXPECT_THAT(checked.message(), Not(HasSubstr("[json.exception")));
  EXPECT_EQ(endpoints.fetched.size(), 1u);
}

TEST(UpdaterCheck, TriesEndpointsInOrderAndKeepsTheLastFailure) {
  const std::string second = "https://b.example.com/latest.json";
  {
    // A failed request is logged at Error and the check moves on to the next endpoint, whose
    // manifest then gives the result.
    SCOPED_TRACE("a failed request, then a manifest");
    ScriptedEndpoints endpoints;
    endpoints.answer(second, EndpointReply{200, linux_manifest("2.1.0").dump()});
    auto checked = endpoints.check({kEndpoint, second});
    ASSERT_TRUE(checked) << checked.message();
    EXPECT_TRUE(checked->has_value());
    EXPECT_TRUE(
        endpoints.logged_line(LogLevel::Error, "update endpoint request failed: no answer"));
  }
  {
    // Here the result carries the unfit manifest's message; the 503 that comes later does not
    // replace it with the generic fetch failure.
    SCOPED_TRACE("an unfit manifest, then a server error");
    ScriptedEndpoints endpoints;
    endpoints.answer(kEndpoint, EndpointReply{200, R"({"version": "2.1.0", "url": "u"})"});
    endpoints.answer(second, EndpointReply{503, ""});
    auto checked = endpoints.check({kEndpoint, second});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.message(), "the `signature` field was not set on the updater response");
  }
  {
    // When the only endpoint's request fails, that request's own text becomes the result.
    SCOPED_TRACE("a failed request alone");
    ScriptedEndpoints endpoints;
    auto checked = endpoints.check({kEndpoint});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.message(), "no answer");
  }
  {
    // A 204 ends the check, so the second endpoint is never requested even though it offers a
    // newer version.
    SCOPED_TRACE("204 ends the check");
    ScriptedEndpoints endpoints;
    endpoints.answer(kEndpoint, EndpointReply{204, ""});
    endpoints.answer(second, EndpointReply{200, linux_manifest("2.1.0").dump()});
    auto checked = endpoints.check({kEndpoint, second});
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->has_value());
    EXPECT_EQ(endpoints.fetched, std::vector<std::string>{kEndpoint});
  }
  {
    // An empty endpoint list fails with the generic fetch message, not with an empty result.
    SCOPED_TRACE("no endpoint at all");
    ScriptedEndpoints endpoints;
    auto checked = endpoints.check({});
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.message(), "Could not fetch a valid release JSON from the remote");
  }
}

// currentVersion is the running version and version drops the leading v. date and body come from
// pub_date and notes, and rawJson is the manifest as received, leading v included.
TEST(UpdaterCheck, DescribesThePendingUpdateForThePage) {
  ScriptedEndpoints endpoints;
  Json manifest = linux_manifest("v2.1.0");
  endpoints.answer(kEndpoint, EndpointReply{200, manifest.dump()});
  auto checked = endpoints.check({kEndpoint});
  ASSERT_TRUE(checked && checked->has_value());
  Json json = update_metadata_json(**checked);
  EXPECT_EQ(json["currentVersion"], "2.0.0");
  EXPECT_EQ(json["version"], "2.1.0");
  EXPECT_EQ(json["date"], "2024-05-01T12:30:00Z");
  EXPECT_EQ(json["body"], "Fixes");
  EXPECT_EQ(json["rawJson"], manifest);

  // Without pub_date and notes, the page gets JSON null for date and body.
  ScriptedEndpoints bare;
  bare.answer(kEndpoint,
              EndpointReply{200, R"({"version": "2.1.0", "url": "u", "signature": "s"})"});
  auto plain = bare.check({kEndpoint});
  ASSERT_TRUE(plain && plain->has_value());
  Json bare_json = update_metadata_json(**plain);
  EXPECT_TRUE(bare_json["date"].is_null());
  EXPECT_TRUE(bare_json["body"].is_null());
}

// --- signatures made by minisign ----------------------------------------------------------

// Two key pairs and a package, all made by the minisign tool in a temporary folder.
class UpdaterSignature : public ::testing::Test {
 protected:
  // -W creates each secret key without a password, and stdin comes from /dev/null so the tool
  // never waits for input. The package is 200000 pseudo-random bytes.
  void SetUp() override {
    for (const char* name : {"release", "other"}) {
      run("minisign -G -W -p " + quoted(path(name) += ".pub") + " -s " +
          quoted(path(name) += ".key") + " </dev/null");
    }
    // The fixed seed 7 gives the same package on every run. Each 32-bit output is narrowed to a
    // char.
    std::mt19937 generator(7);
    std::string package(200000, '\0');
    for (auto& byte : package) byte = static_cast<char>(generator());
    write_text(path("package.tar.gz"), package);
  }

  fs::path path(const std::string& name) const { return dir_.path() / name; }

  // Signs the package with `key`; `legacy` for the algorithm over the file itself.
  fs::path sign(const std::string& key, bool legacy, const std::string& comment = "release 2.1.0") {
    // The file name carries the key and the algorithm, so both kinds of signature from the same
    // key can exist side by side. The trusted comment is passed inside single quotes, so it must
    // not itself contain one.
    fs::path signature = path(key + (legacy ? ".legacy" : ".hashed") + ".minisig");
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s " + quoted(path(key) += ".key") +
        " -m " + quoted(path("package.tar.gz")) + " -x " + quoted(signature) + " -t '" + comment +
        "' </dev/null");
    return signature;
  }

  // The manifest's `signature` and the configured key: base64 of the files, as `base64` wraps it.
  static std::string field(const fs::path& file) { return run("base64 " + quoted(file)); }
  // -w0 gives one unwrapped line, while field keeps base64's line wrapping, so
  // verify_update_package is exercised with both forms.
  std::string configured_key(const std::string& key) const {
    return run("base64 -w0 " + quoted(path(key) += ".pub"));
  }

  // Read fresh on each call, so a test can change its copy without touching the file.
  Bytes package() const { return read_bytes(path("package.tar.gz")); }

  TempDir dir_;
};

// minisign signs prehashed by default and with the file itself when given -l. The parsed prehashed
// flag must follow that choice, and the trusted comment must be read back exactly.
TEST_F(UpdaterSignature, AcceptsBothAlgorithmsOfTheReleaseKey) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::path signature = sign("release", legacy);
    auto parsed = parse_signature_file(read_text(signature));
    ASSERT_TRUE(parsed) << parsed.message();
    EXPECT_EQ(parsed->prehashed, !legacy);
    EXPECT_EQ(parsed->trusted_comment, "release 2.1.0");
    auto verified = verify_update_package(configured_key("release"), field(signature), package());
    EXPECT_TRUE(verified) << verified.message();
  }
}

// Both public keys are parsed so the expected message can name both key ids in key_id_text's form.
TEST_F(UpdaterSignature, RefusesASignatureOfAnotherKey) {
  auto release_key = parse_public_key_file(read_text(path("release.pub")));
  auto other_key = parse_public_key_file(read_text(path("other.pub")));
  ASSERT_TRUE(release_key && other_key);
  fs::path signature = sign("other", false);
  auto verified = verify_update_package(configured_key("release"), field(signature), package());
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.message(), "the signature was made by another key (key id " +
                                    key_id_text(other_key->key_id) + ", expected " +
                                    key_id_text(release_key->key_id) + ")");

  // The same signature claiming the release key's id still fails on the key itself.
  auto forged = parse_signature_file(read_text(signature));
  ASSERT_TRUE(forged);
  // Overwriting the id gets past the key-id check, so verify_minisign has to reject the signature
  // on its bytes against the release key.
  forged->key_id = release_key->key_id;
  auto checked = verify_minisign(*release_key, *forged, package());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.message(), "the signature does not match the file");
}

TEST_F(UpdaterSignature, RefusesAPackageWithOneFlippedByte) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::path signature = sign("release", legacy);
    Bytes changed = package();
    // Flips the lowest bit of byte 100000, the middle of the package; both algorithms must notice.
    changed[changed.size() / 2] ^= 0x01;
    auto verified = verify_update_package(configured_key("release"), field(signature), changed);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "the signature does not match the file");
  }
}

TEST_F(UpdaterSignature, RefusesAnAlteredTrustedComment) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    fs::path signature = sign("release", legacy);
    std::string text = read_text(signature);
    auto at = text.find("trusted comment: release 2.1.0");
    ASSERT_NE(at, std::string::npos);
    // 30 is the length of "trusted comment: release 2.1.0" (17 + 13 characters). The replacement
    // has the same length, so the file keeps its shape and only the global signature over the
    // comment can catch the change.
    text.replace(at, 30, "trusted comment: release 9.9.9");
    write_text(signature, text);
    auto verified = verify_update_package(configured_key("release"), field(signature), package());
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.message(), "the signature's trusted comment does not verify");
  }
}

TEST_F(UpdaterSignature, ReadsThePublicKeyAsMinisignWritesAndPrintsIt) {
  // The second line of the .pub file is the key itself. Parsing that line alone must give the same
  // key and id as parsing the whole file.
  std::string file = read_text(path("release.pub"));
  auto from_file = parse_public_key_file(file);
  ASSERT_TRUE(from_file) << from_file.message();
  // line_start points just past the first newline, and the substr length runs up to the next
  // newline.
  auto line_start = file.find('\n') + 1;
  auto from_line =
      parse_public_key_line(file.substr(line_start, file.find('\n', line_start) - line_start));
  ASSERT_TRUE(from_line) << from_line.message();
  EXPECT_EQ(from_line->key, from_file->key);
  EXPECT_EQ(from_line->key_id, from_file->key_id);
  // minisign names the key by its id in the file's comment (without leading zeros).
  std::string id = key_id_text(from_file->key_id);
  EXPECT_THAT(file, HasSubstr(id.substr(id.find_first_not_of('0'))));
}

TEST_F(UpdaterSignature, RefusesMalformedKeysAndSignatures) {
  std::string key = configured_key("release");
  std::string signature = field(sign("release", false));
  // Returns "accepted" on success, so one EXPECT_EQ covers both acceptance and each refusal text.
  auto refused = [&](std::string_view public_key, std::string_view sig) {
    auto verified = verify_update_package(public_key, sig, package());
    return verified ? std::string("accepted") : verified.message();
  };
  // Writes the altered signature text to a scratch file and encodes it unwrapped, which builds a
  // manifest field around hand-made contents.
  auto b64 = [&](const std::string& text) {
    write_text(path("scratch"), text);
    return run("base64 -w0 " + quoted(path("scratch")));
  };
  // This depends on sign("release", false) above having written release.hashed.minisig.
  std::string sig_text = read_text(path("release.hashed.minisig"));
  std::string lines[4];
  std::istringstream in(sig_text);
  // The four lines are the untrusted comment, the base64 signature, the trusted comment and the
  // global signature.
  for (auto& line : lines) std::getline(in, line);

  EXPECT_EQ(refused(key, "not base64!"), "the update signature is not valid base64");
  EXPECT_EQ(refused("%%%", signature), "the update public key is not valid base64");
  // Only the first two lines are kept, which trips the line-count check.
  EXPECT_EQ(refused(key, b64(lines[0] + "\n" + lines[1] + "\n")),
            "invalid minisign signature: expected four lines");
  EXPECT_EQ(refused(key, b64("comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n")),
            "invalid minisign signature: the first line is not an untrusted comment");
  // A signature line far shorter than 74 bytes.
  EXPECT_EQ(refused(key, b64(lines[0] + "\nAAAA\n" + lines[2] + "\n" + lines[3] + "\n")),
            "invalid minisign signature: the signature line is not base64 of 74 bytes");
  EXPECT_EQ(refused(key, b64(lines[0] + "\n" + lines[1] + "\nrelease\n" + lines[3] + "\n")),
            "invalid minisign signature: the third line is not a trusted comment");
  // A public key whose base64 body is too short.
  EXPECT_EQ(refused(b64("untrusted comment: k\nRWQAAAA=\n"), signature),
            "invalid minisign public key: the key has the wrong length");
  // A signature file with Windows line ends is the same signature.
  std::string crlf = lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3] + "\r\n";
  // The CRLF form must verify just as the original does.
  EXPECT_EQ(refused(key, b64(crlf)), "accepted");
}

// --- unpacking packages made by tar -------------------------------------------------------

// A bundle tree under `source/<top>` and an empty extraction folder.
class UpdaterUnpack : public ::testing::Test {
 protected:
  // A small bundle with an executable script, a desktop entry and a library. Extraction sits three
  // levels below base, so a path that climbs out still lands in real folders inside the temporary
  // folder.
  void SetUp() override {
    fs::create_directories(top() / "bin");
    fs::create_directories(top() / "share" / "applications");
    fs::create_directories(top() / "lib");
    fs::create_directories(extraction());
    write_text(top() / "bin" / "tolva-helper", "#!/bin/sh\necho new\n");
    fs::permissions(top() / "bin" / "tolva-helper", fs::perms(0755));
    write_text(top() / "share" / "applications" / "tolva-helper.desktop", "[Desktop Entry]\n");
    write_text(top() / "lib" / "libtolva.so.1", "library");
  }

  fs::path base() const { return dir_.path(); }
  fs::path source() const { return base() / "source"; }
  fs::path top() const { return source() / "tolva-helper"; }
  // From here, "../.." reaches base/work, which the escape tests use.
  fs::path extraction() const { return base() / "work" / "inner" / "extraction"; }

  // tar of `members` (relative to `source()`), in the given order.
  Bytes package(const std::string& members, const std::string& options = "") {
    // The old archive is removed first so tar starts from nothing. options come before -C, so
    // flags such as -P apply to every member.
    fs::path file = base() / "package.tar.gz";
    fs::remove(file);
    run("tar -czf " + quoted(file) + " " + options + " -C " + quoted(source()) + " " + members);
    return read_bytes(file);
  }

  Status unpack(const Bytes& archive) { return unpack_update_package(archive, extraction()); }

  TempDir dir_;
};

TEST_F(UpdaterUnpack, UnpacksTheBundleBelowItsTopFolder) {
  // The tree gains a relative symlink within lib, a symlink to a sibling folder, and a hard link
  // to the library.
  fs::create_symlink("libtolva.so.1", top() / "lib" / "libtolva.so");
  fs::create_symlink("../share/applications", top() / "bin" / "entries");
  fs::create_hard_link(top() / "lib" / "libtolva.so.1", top() / "lib" / "hard.so");
  // top is opened to 0755 and extraction closed to 0700, so others_exec being set afterwards shows
  // that the top folder's mode was applied to extraction.
  fs::permissions(top(), fs::perms(0755));
  fs::permissions(extraction(), fs::perms(0700));
  auto unpacked = unpack(package("tolva-helper"));
  ASSERT_TRUE(unpacked) << unpacked.message();
  // The top folder becomes the extraction folder, permissions included.
  EXPECT_NE(fs::status(extraction()).permissions() & fs::perms::others_exec, fs::perms::none);
  EXPECT_EQ(read_text(extraction() / "bin" / "tolva-helper"), "#!/bin/sh\necho new\n");
  auto perms = fs::status(extraction() / "bin" / "tolva-helper").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(read_text(extraction() / "share" / "applications" / "tolva-helper.desktop"),
            "[Desktop Entry]\n");
  EXPECT_EQ(fs::read_symlink(extraction() / "lib" / "libtolva.so"), "libtolva.so.1");
  EXPECT_EQ(read_text(extraction() / "lib" / "libtolva.so"), "library");
  EXPECT_TRUE(fs::exists(extraction() / "bin" / "entries" / "tolva-helper.desktop"));
  // A count of 2 shows the hard link was recreated as a link to the library, not as a separate
  // copy.
  EXPECT_EQ(fs::hard_link_count(extraction() / "lib" / "hard.so"), 2u);
  EXPECT_EQ(read_text(extraction() / "lib" / "hard.so"), "library");
  // Members land directly in extraction, with no tolva-helper folder inside it.
  EXPECT_FALSE(fs::exists(extraction() / "tolva-helper"));
}

TEST_F(UpdaterUnpack, TakesADotAsTheTopFolder) {
  // Archiving "." from inside top gives members that start with "./", which must also count as the
  // top folder.
  run("tar -czf " + quoted(base() / "dot.tar.gz") + " -C " + quoted(top()) + " .");
  auto unpacked = unpack(read_bytes(base() / "dot.tar.gz"));
  ASSERT_TRUE(unpacked) << unpacked.message();
  EXPECT_EQ(read_text(extraction() / "lib" / "libtolva.so.1"), "library");
}

TEST_F(UpdaterUnpack, RefusesAnEntryWithDotDot) {
  write_text(base() / "work" / "planted", "outside");
  // Stored as written (-P), this member would land two folders above the extraction folder.
  auto unpacked = unpack(package("tolva-helper tolva-helper/../../work/planted", "-P"));
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.message(),
            "failed to unpack the update package entry tolva-helper/../../work/planted: the path "
            "contains \"..\"");
  // Worked through, tolva-helper maps to base/work/inner/extraction, so ../../work/planted would
  // have been written to base/work/work/planted.
  EXPECT_FALSE(fs::exists(base() / "work" / "work" / "planted"));
}

TEST_F(UpdaterUnpack, RefusesAnAbsolutePath) {
  fs::path victim = base() / "victim.txt";
  write_text(victim, "keep me");
  auto archive = package("tolva-helper " + quoted(victim), "-P");
  // The archive holds "keep me", and the file is overwritten afterwards. Reading "original"
  // therefore proves the member was not written.
  write_text(victim, "original");
  auto unpacked = unpack(archive);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.message(), "failed to unpack the update package entry " + victim.string() +
                                    ": the path is an absolute path");
  EXPECT_EQ(read_text(victim), "original");
}

TEST_F(UpdaterUnpack, RefusesLinksThatLeaveTheFolder) {
  struct LinkCase {
    std::string name;
    std::string target;
  };
  // One target climbs out, one is absolute, and one seems to go into lib but then climbs out.
  const LinkCase cases[] = {
      {"up-and-out", "../../../../outside"},
      {"absolute", "/etc"},
      {"through-a-folder", "lib/../../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.target, top() / c.name);
    auto unpacked = unpack(package("tolva-helper"));
    // The link is removed before the asserts, so the source tree is back to normal for the next
    // case even if this one fails.
    fs::remove(top() / c.name);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.message(), "failed to unpack the update package entry tolva-helper/" +
                                      c.name + ": the link leads outside the extraction folder");
    // The extraction folder is emptied again, since a refused unpack may already have written
    // earlier members.
    fs::remove_all(extraction());
    fs::create_directories(extraction());
  }
}

TEST_F(UpdaterUnpack, RefusesALinkLedOutByALaterLink) {
  // "self" points at the top folder, so "via/.." really is the folder above it, whichever of the
  // two links comes first in the archive.
  fs::create_symlink(".", top() / "self");
  fs::create_symlink("self/../escape", top() / "via");
  for (const char* order :
       {"tolva-helper/via tolva-helper/self", "tolva-helper/self tolva-helper/via"}) {
    SCOPED_TRACE(order);
    // --no-recursion stores only the top folder and the two links, in the order under test.
    auto unpacked = unpack(package(std::string("--no-recursion tolva-helper ") + order));
    ASSERT_FALSE(unpacked);
    EXPECT_THAT(unpacked.message(), HasSubstr("the link leads outside the extraction folder"));
    fs::remove_all(extraction());
    fs::create_directories(extraction());
  }
}

TEST_F(UpdaterUnpack, RefusesWritingThroughALink) {
  // A link inside the folder, then a member below it: libarchive refuses to follow the link.
  fs::create_directories(source() / "alt" / "lib");
  write_text(source() / "alt" / "lib" / "payload", "payload");
  fs::create_symlink("bin", top() / "lib2");
  // --transform renames alt/lib/payload to tolva-helper/lib2/payload. The archive thus holds the
  // link lib2 to bin and then a file below that link.
  run("tar -czf " + quoted(base() / "two.tar.gz") + " -C " + quoted(source()) +
      " --no-recursion tolva-helper tolva-helper/bin tolva-helper/lib2"
      " --transform 's,^alt/lib,tolva-helper/lib2,' alt/lib/payload");
  auto unpacked = unpack(read_bytes(base() / "two.tar.gz"));
  ASSERT_FALSE(unpacked);
  EXPECT_THAT(unpacked.message(),
              HasSubstr("failed to unpack the update package entry tolva-helper/lib2/payload: "
                        "Cannot extract through symlink"));
  // The payload must not appear in bin, where following the link would have put it.
  EXPECT_FALSE(fs::exists(extraction() / "bin" / "payload"));
}

TEST_F(UpdaterUnpack, RefusesHardLinksToPlacesOutside) {
  // Python's tarfile writes the link targets tar itself would not store.
  fs::path script = base() / "make.py";
  write_text(script,
             "import io, sys, tarfile\n"
             "with tarfile.open(sys.argv[1], 'w:gz') as t:\n"
             "    e = tarfile.TarInfo('tolva-helper/h'); e.type = tarfile.LNKTYPE\n"
             "    e.linkname = sys.argv[2]; t.addfile(e)\n");
  // One target is absolute and one climbs out of the top folder.
  for (std::string target : {"/etc/hostname", "tolva-helper/../../x"}) {
    SCOPED_TRACE(target);
    run("python3 " + quoted(script) + " " + quoted(base() / "h.tar.gz") + " '" + target + "'");
    auto unpacked = unpack(read_bytes(base() / "h.tar.gz"));
    ASSERT_FALSE(unpacked);
    EXPECT_THAT(unpacked.message(),
                HasSubstr("failed to unpack the update package entry tolva-helper/h: the link "
                          "target "));
    // Only the prefix "the link target " is checked, so this passes whichever of the two reasons
    // the message gives.
    EXPECT_FALSE(fs::exists(extraction() / "h"));
  }
}

TEST_F(UpdaterUnpack, RefusesEntriesThatAreNoFileFolderOrLink) {
  // tar stores the named pipe as a FIFO member, which the unpacker must refuse.
  ASSERT_EQ(mkfifo((top() / "pipe").c_str(), 0600), 0);
  auto unpacked = unpack(package("tolva-helper"));
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.message(),
            "failed to unpack the update package entry tolva-helper/pipe: not a file, folder or "
            "link");
}

TEST_F(UpdaterUnpack, RefusesWhatIsNoPackage) {
  // Nine plain bytes that no archive reader accepts.
  auto unpacked = unpack(Bytes{'n', 'o', 't', ' ', 'a', ' ', 't', 'a', 'r'});
  ASSERT_FALSE(unpacked);
  EXPECT_THAT(unpacked.message(), HasSubstr("failed to read the update package: "));
  // The extraction folder must exist beforehand; a missing one is refused.
  auto no_folder = unpack_update_package(package("tolva-helper"), base() / "missing");
  ASSERT_FALSE(no_folder);
  EXPECT_THAT(no_folder.message(), HasSubstr("not a folder"));
}

TEST(UpdaterLinks, FollowsLinksOnDiskAsTheKernelWould) {
  TempDir dir;
  // The root is canonicalized, so a temporary folder reached through a link cannot upset the
  // inside/outside comparison.
  fs::path root = fs::canonical(dir.path());
  fs::create_directories(root / "a" / "b");
  fs::create_symlink("a/b", root / "deep");
  fs::create_symlink(".", root / "self");
  fs::create_symlink("loop2", root / "loop1");
  fs::create_symlink("loop1", root / "loop2");
  EXPECT_TRUE(link_stays_inside(root, {}, "a/b/../b"));
  // The second argument is the link's folder, relative to root. From a/b, ../.. is the root
  // itself, which counts as inside.
  EXPECT_TRUE(link_stays_inside(root, {"a", "b"}, "../.."));
  EXPECT_FALSE(link_stays_inside(root, {"a", "b"}, "../../.."));
  EXPECT_TRUE(link_stays_inside(root, {}, "deep/../../x"));  // a/b/../.. is the root itself
  EXPECT_FALSE(link_stays_inside(root, {}, "self/.."));      // as text inside, on disk above
  // A name that does not exist followed by .. ends back at the root, so the link is accepted.
  EXPECT_TRUE(link_stays_inside(root, {}, "missing/.."));
  // The two links point at each other and never resolve, and that counts as leaving.
  EXPECT_FALSE(link_stays_inside(root, {}, "loop1"));
  EXPECT_FALSE(link_stays_inside(root, {}, "/tmp"));
}

}  // namespace
}  // namespace shell::updater
