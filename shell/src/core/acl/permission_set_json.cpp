/*
 * Loads JSON permission files into one PermissionTable. Each file is an object with optional
 * command_scopes, global_scopes and grants, and every object is checked strictly: an unknown
 * member is an error and only "description" is skipped. Files are merged in order into the same
 * table, so a scope id, a facility scope or an equal grant defined twice is refused across files
 * as well as within one. Cross-references are checked only once all files are read. The first
 * error stops loading, with a message naming the file and the place.
 */
#include "core/acl/permission_set_json.hpp"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "core/acl/path_pattern.hpp"
#include "core/acl/url_pattern.hpp"

namespace shell::acl {
namespace {

using nlohmann::json;

Error fault(std::string_view where, std::string_view what) {
  return make_error(std::string(where) + ": " + std::string(what));
}

// Lower-case letters, digits and single inner hyphens: "read-file" passes, "Read", "-x" and "a--b"
// fail.
bool is_kebab_word(std::string_view text) {
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  if (text.find("--") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Also refuses a value that is not an object, so callers need no separate type check.
Status only_known_members(const json& object, std::string_view where,
                          std::initializer_list<std::string_view> known) {
  if (!object.is_object()) return fault(where, "must be an object");
  for (const auto& [name, value] : object.items()) {
    if (name == "description") continue;
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return fault(where, "unknown member \"" + name + "\"");
    }
  }
  return {};
}

// A missing optional member gives an empty list; an empty list that is present is returned as
// well, for the caller to judge.
Result<std::vector<std::string>> string_list(const json& object, std::string_view member,
                                             std::string_view where, bool required) {
  std::vector<std::string> out;
  if (!object.contains(member)) {
    if (required) return fault(where, "missing \"" + std::string(member) + "\"");
    return out;
  }
  const json& list = object.at(std::string(member));
  if (!list.is_array()) return fault(where, std::string(member) + " must be a list");
  for (const json& item : list) {
    if (!item.is_string()) return fault(where, std::string(member) + " must hold strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<ScopeEntry> parse_entry(const json& entry, std::string_view where) {
  // An entry must be an object with exactly one member whose value is a string.
  if (!entry.is_object() || entry.size() != 1 || !entry.begin().value().is_string()) {
    return fault(where, "a scope entry is {\"path\": ...} or {\"url\": ...}");
  }
  const std::string& kind = entry.begin().key();
  const std::string pattern = entry.begin().value().get<std::string>();
  if (kind == "path") {
    // The pattern is checked without resolving variables; whether a variable has a folder is known
    // only when the ACL compiles it.
    if (const auto problem = path_pattern_fault(pattern)) return fault(where, *problem);
    return ScopeEntry{ScopeKind::Path, pattern};
  }
  if (kind == "url") {
    if (!UrlPattern::parse(pattern)) return fault(where, "unusable URL pattern " + pattern);
    return ScopeEntry{ScopeKind::Url, pattern};
  }
  return fault(where, "unknown scope entry kind \"" + kind + "\"");
}

Result<std::vector<ScopeEntry>> parse_entries(const json& lists, std::string_view member,
                                              std::string_view where) {
  std::vector<ScopeEntry> out;
  // A missing allow or deny list means an empty one.
  if (!lists.contains(member)) return out;
  const json& list = lists.at(std::string(member));
  if (!list.is_array()) return fault(where, std::string(member) + " must be a list");
  for (const json& item : list) {
    auto entry = parse_entry(item, where);
    if (!entry) return entry.error();
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<ScopeLists> parse_lists(const json& lists, std::string_view where) {
  if (auto status = only_known_members(lists, where, {"allow", "deny"}); !status) {
    return status.error();
  }
  auto allow = parse_entries(lists, "allow", where);
  if (!allow) return allow.error();
  auto deny = parse_entries(lists, "deny", where);
  if (!deny) return deny.error();
  return ScopeLists{std::move(*allow), std::move(*deny)};
}

// At most nine decimal digits without a leading zero, so the value fits in 32 bits and stoul
// cannot throw: "7" passes, while "0", "012" and "1e3" fail.
Result<std::uint32_t> parse_scope_id(std::string_view text, std::string_view where) {
  if (text.empty() || text.size() > 9 || text.front() == '0' ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fault(where, "a scope id is a positive whole number");
  }
  return static_cast<std::uint32_t>(std::stoul(std::string(text)));
}

Status merge_command_scopes(const json& scopes, std::string_view source, PermissionTable& table) {
  if (!scopes.is_object()) return fault(source, "command_scopes must be an object");
  for (const auto& [id_text, lists] : scopes.items()) {
    const std::string where = std::string(source) + ": command scope " + id_text;
    auto id = parse_scope_id(id_text, where);
    if (!id) return id.error();
    auto parsed = parse_lists(lists, where);
    if (!parsed) return parsed.error();
    // Fails when the id is already in the table, including one defined by an earlier file.
    if (!table.command_scopes.emplace(*id, std::move(*parsed)).second) {
      return fault(where, "defined twice");
    }
  }
  return {};
}

Status merge_global_scopes(const json& scopes, std::string_view source, PermissionTable& table) {
  if (!scopes.is_object()) return fault(source, "global_scopes must be an object");
  for (const auto& [facility, lists] : scopes.items()) {
    const std::string where = std::string(source) + ": global scope " + facility;
    // Keys must name a known facility, the same set that operation keys are checked against.
    if (std::find(kFacilities.begin(), kFacilities.end(), facility) == kFacilities.end()) {
      return fault(where, "unknown facility");
    }
    auto parsed = parse_lists(lists, where);
    if (!parsed) return parsed.error();
    if (!table.global_scopes.emplace(facility, std::move(*parsed)).second) {
      return fault(where, "defined twice");
    }
  }
  return {};
}

Result<Grant> parse_grant_body(const json& group, std::string_view where) {
  auto windows = string_list(group, "windows", where, true);
  if (!windows) return windows.error();
  auto webviews = string_list(group, "webviews", where, false);
  if (!webviews) return webviews.error();
  // "windows" is required but may be empty when "webviews" names something.
  if (windows->empty() && webviews->empty()) return fault(where, "names no window");
  // A grant is local-only unless the file says otherwise.
  Grant grant{std::move(*windows), std::move(*webviews), true, std::nullopt};
  if (group.contains("local")) {
    if (!group.at("local").is_boolean()) return fault(where, "local must be true or false");
    grant.local_only = group.at("local").get<bool>();
  }
  if (group.contains("scope")) {
    const json& scope = group.at("scope");
    // Here the scope id is a JSON number, unlike the text keys of command_scopes; negative and
    // fractional numbers are not unsigned and are refused.
    if (!scope.is_number_unsigned() || scope.get<std::uint64_t>() == 0 ||
        scope.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return fault(where, "a scope id is a positive whole number");
    }
    grant.scope = scope.get<std::uint32_t>();
  }
  return grant;
}

Status merge_grants(const json& grants, std::string_view source, PermissionTable& table) {
  if (!grants.is_array()) return fault(source, "grants must be a list");
  for (std::size_t index = 0; index < grants.size(); ++index) {
    const json& group = grants[index];
    const std::string where = std::string(source) + ": grant " + std::to_string(index + 1);
    if (auto status = only_known_members(group, where,
                                         {"operations", "windows", "webviews", "local", "scope"});
        !status) {
      return status;
    }
    // The body is parsed once, then copied to every operation the group lists.
    auto grant = parse_grant_body(group, where);
    if (!grant) return grant.error();
    auto operations = string_list(group, "operations", where, true);
    if (!operations) return operations.error();
    if (operations->empty()) return fault(where, "grants no operation");
    for (const std::string& key : *operations) {
      if (!is_operation_key(key)) return fault(where, "malformed operation key " + key);
      auto& existing = table.operations[key];
      // An equal grant already held for the key is refused, whether it came from this file or an
      // earlier one.
      if (std::find(existing.begin(), existing.end(), *grant) != existing.end()) {
        return fault(where, "duplicate grant of " + key);
      }
      existing.push_back(*grant);
    }
  }
  return {};
}

}  // namespace

// "fs:read-file" passes when "fs" is a known facility; a second colon fails, since ":" is not
// allowed in a kebab word.
bool is_operation_key(std::string_view key) {
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return false;
  const auto facility = key.substr(0, colon);
  return std::find(kFacilities.begin(), kFacilities.end(), facility) != kFacilities.end() &&
         is_kebab_word(key.substr(colon + 1));
}

// A grant may name a scope that a later file defines, since references are checked only after all
// files are merged.
Status merge_permission_document(const json& document, std::string_view source,
                                 PermissionTable& table) {
  if (auto status =
          only_known_members(document, source, {"command_scopes", "global_scopes", "grants"});
      !status) {
    return status;
  }
  if (document.contains("command_scopes")) {
    if (auto status = merge_command_scopes(document.at("command_scopes"), source, table); !status) {
      return status;
    }
  }
  if (document.contains("global_scopes")) {
    if (auto status = merge_global_scopes(document.at("global_scopes"), source, table); !status) {
      return status;
    }
  }
  if (document.contains("grants")) {
    if (auto status = merge_grants(document.at("grants"), source, table); !status) return status;
  }
  return {};
}

// Each scope a grant names must be defined, and each defined command scope must be named by at
// least one grant.
Status check_permission_table(const PermissionTable& table) {
  std::set<std::uint32_t> used;
  for (const auto& [key, grants] : table.operations) {
    for (const Grant& grant : grants) {
      if (!grant.scope) continue;
      if (!table.command_scopes.contains(*grant.scope)) {
        return make_error(key + ": names the undefined scope " + std::to_string(*grant.scope));
      }
      used.insert(*grant.scope);
    }
  }
  for (const auto& [id, lists] : table.command_scopes) {
    if (!used.contains(id)) return make_error("command scope " + std::to_string(id) + " is unused");
  }
  return {};
}

Result<PermissionTable> load_permission_files(const std::vector<std::filesystem::path>& files) {
  PermissionTable table;
  for (const auto& file : files) {
    // Messages name only the file name, not its folder.
    const std::string source = file.filename().string();
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot read permission file " + file.string());
    // Parsing with exceptions off marks invalid JSON as discarded instead of throwing.
    const json document = json::parse(in, nullptr, false);
    if (document.is_discarded()) return fault(source, "not valid JSON");
    if (auto status = merge_permission_document(document, source, table); !status) {
      return status.error();
    }
  }
  // Run once over the merged table, so references may cross files.
  if (auto status = check_permission_table(table); !status) return status.error();
  return table;
}

}  // namespace shell::acl
