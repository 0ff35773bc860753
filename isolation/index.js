// The program's isolation hook: every bridge message passes through unchanged.
window.__SHELL_ISOLATION_HOOK__ = function (message) {
  return message;
};
