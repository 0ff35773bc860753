#include "facilities/window/window_reads.hpp"

namespace shell::window {
namespace {

Json size(const WindowInfo& info) { return {{"width", info.width}, {"height", info.height}}; }
Json position(const WindowInfo& info) { return {{"x", info.x}, {"y", info.y}}; }

}  // namespace

const std::map<std::string_view, StateRead>& state_reads() {
  static const std::map<std::string_view, StateRead> reads = {
      {"inner-size", &size},
      {"outer-size", &size},
      {"inner-position", &position},
      {"outer-position", &position},
      {"scale-factor", [](const WindowInfo& info) { return Json(info.scale_factor); }},
      {"title", [](const WindowInfo& info) { return Json(info.title); }},
      {"is-visible", [](const WindowInfo& info) { return Json(info.visible); }},
      {"is-focused", [](const WindowInfo& info) { return Json(info.focused); }},
      {"is-minimized", [](const WindowInfo& info) { return Json(info.minimized); }},
      {"is-maximized", [](const WindowInfo& info) { return Json(info.maximized); }},
      {"is-resizable", [](const WindowInfo& info) { return Json(info.resizable); }},
      {"is-maximizable", [](const WindowInfo& info) { return Json(info.resizable); }},
  };
  return reads;
}

const std::map<std::string_view, Json>& constant_reads() {
  static const std::map<std::string_view, Json> constants = {
      {"available-monitors", Json::array()},
      {"current-monitor", nullptr},
      {"primary-monitor", nullptr},
      {"monitor-from-point", nullptr},
      {"cursor-position", nullptr},
      {"theme", nullptr},
      {"is-always-on-top", false},
      {"is-fullscreen", false},
      {"is-closable", true},
      {"is-decorated", true},
      {"is-enabled", true},
      {"is-minimizable", true},
  };
  return constants;
}

}  // namespace shell::window
