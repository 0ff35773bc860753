#include "facilities/opener/link_click_script.hpp"

namespace shell::opener {

std::string_view link_click_script() {
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  const EXTERNAL_SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  function enclosingLink(event) {
    for (const node of event.composedPath()) {
      if (node instanceof Element && node.localName === 'a') return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = enclosingLink(event);
    const href = link && link.getAttribute('href');
    if (!href) return;
    if (link.getAttribute('target') !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (error) {
      return;
    }
    if (!EXTERNAL_SCHEMES.includes(url.protocol)) return;
    const shell = window.__SHELL__;
    if (!shell) return;
    event.preventDefault();
    shell.invoke('opener:open-url', { url: url.href }).catch(function (error) {
      console.error(error);
    });
  });
})();
)JS";
  return kScript;
}

}  // namespace shell::opener
