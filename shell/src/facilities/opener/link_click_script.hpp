#pragma once

#include <string_view>

namespace shell::opener {

// Run at document start in every page: a primary click (no Meta or Alt, not already handled) on
// a link that opens a new window, or made with Control or Shift, goes to `opener:open-url` when
// the link is http, https, mailto or tel; every other click is left to the web view.
std::string_view link_click_script();

}  // namespace shell::opener
