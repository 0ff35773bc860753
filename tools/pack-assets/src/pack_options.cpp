// Parsing the packer's command line.
#include "pack_options.hpp"

#include <regex>

namespace pack_assets {
namespace {

// regex_match must cover the whole string, and \w is letters, digits and underscore, so
// "tolva::main_assets" passes while "::x", "a::" and "1x" fail.
bool is_valid_symbol(const std::string& symbol) {
  // Static, so the pattern is compiled once, on first use.
  static const std::regex kQualifiedIdentifier(R"([A-Za-z_]\w*(::[A-Za-z_]\w*)*)");
  return std::regex_match(symbol, kQualifiedIdentifier);
}

}  // namespace

const char* const kUsage =
    "usage: pack-assets --dir DIR [--dir DIR]... --output FILE.cpp --symbol NAME\n"
    "                   [--script-hash-glob PATTERN]... [--style-hash-inline PAGE]...\n"
    "                   [--page PAGE]... [--page-inline-scripts PAGE]...\n"
    "                   [--page-inline-styles PAGE]...\n";

shell::Result<PackOptions> parse_pack_options(const std::vector<std::string>& args) {
  PackOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Every flag takes a value, so a flag in last position is an error, and a stray word such as
    // "foo bar" is read as flag "foo" and rejected as unknown.
    if (i + 1 >= args.size()) return shell::make_error("option " + flag + " needs a value");
    const std::string& value = args[++i];
    if (flag == "--dir") {
      options.dirs.push_back(value);
    } else if (flag == "--output") {
      // --output and --symbol keep their last value when repeated; the list flags accumulate in
      // command-line order.
      options.output = value;
    } else if (flag == "--symbol") {
      options.symbol = value;
    } else if (flag == "--script-hash-glob") {
      options.script_hash_globs.push_back(value);
    } else if (flag == "--style-hash-inline") {
      options.style_inline_pages.push_back(value);
    } else if (flag == "--page") {
      options.pages.push_back(value);
    } else if (flag == "--page-inline-scripts") {
      options.page_inline_scripts.push_back(value);
    } else if (flag == "--page-inline-styles") {
      options.page_inline_styles.push_back(value);
    } else {
      return shell::make_error("unknown option " + flag);
    }
  }
  // Checked after the loop, so flags may come in any order.
  if (options.dirs.empty() || options.output.empty() || options.symbol.empty()) {
    return shell::make_error("--dir, --output and --symbol are required");
  }
  if (!is_valid_symbol(options.symbol)) {
    return shell::make_error("symbol is not a C++ name: " + options.symbol);
  }
  return options;
}

}  // namespace pack_assets
