// gen-acl --symbol <name> --output <file.cpp> <permission.json>...
// Checks the permission files and writes the C++ table; the output is left untouched when its
// content would not change, so dependants are not rebuilt for nothing.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/acl/permission_set_json.hpp"
#include "emit_table.hpp"

namespace {

// Filled only by parse_options; main relies on all three members being non-empty once parsing
// succeeds.
struct Options {
  std::string symbol;
  std::filesystem::path output;
  std::vector<std::filesystem::path> inputs;
};

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag is taken only with a following value, so a trailing "--symbol" with nothing after it
    // falls through to the "--" branch below and fails the parse.
    if (arg == "--symbol" && i + 1 < argc) {
      options.symbol = argv[++i];
    } else if (arg == "--output" && i + 1 < argc) {
      options.output = argv[++i];
    } else if (arg.starts_with("--")) {
      return false;
    } else {
      // Any argument not starting with "--" is an input file, kept in command-line order.
      options.inputs.emplace_back(arg);
    }
  }
  // Succeeds only with a symbol, an output and at least one input; a repeated flag keeps its last
  // value.
  return !options.symbol.empty() && !options.output.empty() && !options.inputs.empty();
}

std::string file_content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_if_changed(const std::filesystem::path& path, const std::string& content) {
  // Reads the whole existing file and skips the write when it equals the new text, so a rerun on
  // unchanged JSON leaves the output's timestamp alone.
  if (std::filesystem::exists(path) && file_content(path) == content) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The flushed stream's state reports a failed open or write as false.
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    std::cerr << "usage: gen-acl --symbol <name> --output <file.cpp> <permission.json>...\n";
    // Exit code 2 marks a bad command line or symbol, 1 a failure reading the inputs or writing
    // the output.
    return 2;
  }
  if (!gen_acl::is_cpp_symbol(options.symbol)) {
    std::cerr << "gen-acl: not a C++ name: " << options.symbol << "\n";
    return 2;
  }
  const auto table = shell::acl::load_permission_files(options.inputs);
  if (!table) {
    std::cerr << "gen-acl: " << table.message() << "\n";
    return 1;
  }
  if (!write_if_changed(options.output, gen_acl::emit_table_source(*table, options.symbol))) {
    std::cerr << "gen-acl: cannot write " << options.output.string() << "\n";
    return 1;
  }
  return 0;
}
