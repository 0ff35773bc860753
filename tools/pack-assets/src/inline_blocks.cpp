// A small HTML scan for inline script and style elements. The page is our own, so this follows
// the tokenizer only as far as those elements need: comments, quoted attribute values, and the
// raw text that ends at the first matching end tag.
#include "inline_blocks.hpp"

#include <algorithm>
#include <cctype>

namespace pack_assets {
namespace {

constexpr std::string_view kTagNameEnd = " \t\n\f\r/>";

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin() + at, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// "<name" followed by a character that ends a tag name.
bool is_tag(std::string_view html, std::size_t at, std::string_view name) {
  const std::size_t end = at + name.size();
  return starts_with_ci(html, at, name) && end < html.size() &&
         kTagNameEnd.find(html[end]) != std::string_view::npos;
}

struct StartTag {
  std::size_t end = std::string_view::npos;  // just after the closing ">"
  bool has_src = false;
};

StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag;
  std::size_t i = at;
  while (i < html.size() && html[i] != '>') {
    const char c = html[i];
    if (c == '"' || c == '\'') {
      const auto close = html.find(c, i + 1);
      if (close == std::string_view::npos) return tag;
      i = close + 1;
      continue;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) &&
        kTagNameEnd.find(html[i - 1]) != std::string_view::npos) {
      std::size_t name_end = i;
      while (name_end < html.size() && kTagNameEnd.find(html[name_end]) == std::string_view::npos &&
             html[name_end] != '=') {
        ++name_end;
      }
      if (name_end - i == 3 && starts_with_ci(html, i, "src")) tag.has_src = true;
      i = name_end;
      continue;
    }
    ++i;
  }
  if (i < html.size()) tag.end = i + 1;
  return tag;
}

std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view end_tag) {
  for (auto at = html.find("</", from); at != std::string_view::npos;
       at = html.find("</", at + 2)) {
    if (is_tag(html, at, end_tag)) return at;
  }
  return std::string_view::npos;
}

// Browsers hash the text after the input stream turned CR LF and lone CR into LF.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

InlineBlocks find_inline_blocks(std::string_view html) {
  InlineBlocks blocks;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const auto close = html.find("-->", at + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    const bool script = is_tag(html, at, "<script");
    const bool style = !script && is_tag(html, at, "<style");
    if (!script && !style) {
      ++at;
      continue;
    }
    const StartTag tag = read_start_tag(html, at + (script ? 7 : 6));
    if (tag.end == std::string_view::npos) break;
    const auto close = find_end_tag(html, tag.end, script ? "</script" : "</style");
    if (close == std::string_view::npos) break;
    const std::string text = normalize_newlines(html.substr(tag.end, close - tag.end));
    if (style) {
      blocks.styles.push_back(text);
    } else if (!tag.has_src) {
      blocks.scripts.push_back(text);
    }
    at = close;
  }
  return blocks;
}

}  // namespace pack_assets
