// The program's tray and window handlers against a fake shell: what the tray menu holds, what
// each choice does, and a close request that only hides the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "lib/app.hpp"
#include "support/fake_context.hpp"

namespace {

using shell::LogLevel;
using shell::WindowEvent;
using shell::testing::FakeContext;

// A fake shell whose window requests and tray can be made to fail, and which keeps the tray's
// options and the facilities the program adds.
class TrayShell : public FakeContext {
 public:
  // The base fake keeps its state under a fixed folder in the system's temporary directory.
  TrayShell() : FakeContext(std::filesystem::temp_directory_path() / "tray-handlers-test") {}

  // When set, window_show still records the request but reports failure.
  bool fail_show = false;
  bool fail_hide = false;
  // When false, window_labels lists no windows, so handlers find no "main" window.
  bool has_main = true;
  // When set, create_tray_icon fails with this text and records no tray.
  std::optional<std::string> tray_failure;
  // The options of the last tray created, so tests can inspect the menu and call its handler.
  std::optional<shell::TrayIconOptions> tray;
  // Only the names of added facilities are kept; the facility objects are dropped on return.
  std::vector<std::string> facilities_added;

  // The base call runs first, so window_calls records the attempt even when a failure is injected.
  shell::Status window_show(const std::string& label) override {
    auto status = FakeContext::window_show(label);
    if (fail_show) return shell::make_error("cannot show");
    return status;
  }
  // Hiding is faked the same way: the attempt is recorded, then failure is reported when fail_hide
  // is set.
  shell::Status window_hide(const std::string& label) override {
    auto status = FakeContext::window_hide(label);
    if (fail_hide) return shell::make_error("cannot hide");
    return status;
  }
  std::vector<std::string> window_labels() const override {
    return has_main ? std::vector<std::string>{"main"} : std::vector<std::string>{};
  }
  shell::Status create_tray_icon(shell::TrayIconOptions options) override {
    if (tray_failure) return shell::make_error(*tray_failure);
    tray = std::move(options);
    return {};
  }
  shell::Status add_facility(std::unique_ptr<shell::Facility> facility) override {
    facilities_added.emplace_back(facility->name());
    return {};
  }
};

struct Record {
  LogLevel level;
  std::string message;
  bool operator==(const Record&) const = default;
};

// Checks that every log record was written under the "helper" target and keeps only level and
// message for comparison.
std::vector<Record> records_of(const TrayShell& shell) {
  std::vector<Record> out;
  for (const auto& record : shell.records) {
    EXPECT_EQ(record.target, "helper");
    out.push_back({record.level, record.message});
  }
  return out;
}

struct MenuChoice {
  std::string id;
  std::vector<Record> records;
  std::vector<std::string> window_calls;
  int exit_code;
};

// Each case runs against a fresh shell; exit_code -1 is what remains when nothing asked the
// program to exit, and 0 means a quit.
TEST(TrayMenuEvent, EachChoiceDoesItsOwnThingAndOtherIdsNothing) {
  const std::vector<MenuChoice> cases = {
      {"show", {{LogLevel::Debug, "Tray menu: Show"}}, {"show:main", "focus:main"}, -1},
      {"quit", {{LogLevel::Info, "Tray menu: Quit"}}, {}, 0},
      // The id is compared whole and with its case.
      {"Show", {}, {}, -1},
      {"QUIT", {}, {}, -1},
      {"show ", {}, {}, -1},
      {"", {}, {}, -1},
  };
  for (const auto& choice : cases) {
    SCOPED_TRACE("id \"" + choice.id + "\"");
    TrayShell shell;
    // Only exact "show" and "quit" act: a different case, a trailing space or an empty id changes
    // nothing and logs nothing.
    tolva::handle_tray_menu_event(shell, choice.id);
    EXPECT_EQ(records_of(shell), choice.records);
    EXPECT_EQ(shell.window_calls, choice.window_calls);
    EXPECT_EQ(shell.exit_code, choice.exit_code);
  }
}

// A failed show neither stops the focus request nor adds a log record beyond the debug line.
TEST(TrayMenuEvent, ShowStillFocusesWhenShowingFailsAndReportsNothing) {
  TrayShell shell;
  shell.fail_show = true;
  tolva::handle_tray_menu_event(shell, "show");
  EXPECT_EQ(shell.window_calls, (std::vector<std::string>{"show:main", "focus:main"}));
  EXPECT_EQ(records_of(shell), (std::vector<Record>{{LogLevel::Debug, "Tray menu: Show"}}));
}

// Without a "main" window no window request is made at all, though the choice is still logged.
TEST(TrayMenuEvent, ShowWithoutTheMainWindowOnlyLogs) {
  TrayShell shell;
  shell.has_main = false;
  tolva::handle_tray_menu_event(shell, "show");
  EXPECT_TRUE(shell.window_calls.empty());
  EXPECT_EQ(records_of(shell), (std::vector<Record>{{LogLevel::Debug, "Tray menu: Show"}}));
}

// The close is cancelled and the window hidden whether hiding succeeds or not, and the program
// keeps running in both cases.
TEST(WindowEvent, CloseRequestHidesTheWindowAndIsCancelledEvenWhenHidingFails) {
  for (bool fail_hide : {false, true}) {
    SCOPED_TRACE(fail_hide ? "hiding fails" : "hiding works");
    TrayShell shell;
    shell.fail_hide = fail_hide;
    WindowEvent event{WindowEvent::Kind::CloseRequested, "main"};
    tolva::handle_window_event(shell, event);
    EXPECT_TRUE(event.prevent_close);
    EXPECT_EQ(shell.window_calls, std::vector<std::string>{"hide:main"});
    EXPECT_EQ(records_of(shell),
              (std::vector<Record>{{LogLevel::Debug, "Window close intercepted, hiding to tray"}}));
    EXPECT_EQ(shell.exit_code, -1);
  }
}

// Every other event kind leaves prevent_close false, makes no window request and writes no log
// record.
TEST(WindowEvent, OtherEventsAreIgnored) {
  for (auto kind :
       {WindowEvent::Kind::Destroyed, WindowEvent::Kind::Focused, WindowEvent::Kind::Unfocused,
        WindowEvent::Kind::Resized, WindowEvent::Kind::Moved, WindowEvent::Kind::ThemeChanged}) {
    TrayShell shell;
    WindowEvent event{kind, "main"};
    tolva::handle_window_event(shell, event);
    EXPECT_FALSE(event.prevent_close);
    EXPECT_TRUE(shell.window_calls.empty());
    EXPECT_TRUE(shell.records.empty());
  }
}

// A 1x1 icon's four RGBA bytes; the tray image must point at this same storage, which checks that
// setup passes the pixels through rather than copying them.
TEST(SetupApp, AddsTheVaultAndATrayWithShowAboveQuitThenLogsTheStart) {
  TrayShell shell;
  const std::uint8_t pixels[4] = {1, 2, 3, 4};
  shell.mutable_config().icon = {1, 1, pixels};
  ASSERT_TRUE(tolva::setup_app(shell).ok());
  EXPECT_EQ(shell.facilities_added, std::vector<std::string>{"vault"});
  ASSERT_TRUE(shell.tray.has_value());
  const auto& items = shell.tray->menu.items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].text, "Show");
  EXPECT_TRUE(items[0].enabled);
  EXPECT_EQ(items[1].id, "quit");
  EXPECT_EQ(items[1].text, "Quit");
  EXPECT_TRUE(items[1].enabled);
  EXPECT_EQ(shell.tray->image.rgba.data(), pixels);
  EXPECT_EQ(records_of(shell), (std::vector<Record>{{LogLevel::Info, "Tolva Helper started"}}));

  // The tray's handler is the program's menu handler.
  shell.tray->on_menu_item("quit");
  EXPECT_EQ(shell.exit_code, 0);
}

// The tray's error text becomes setup's result unchanged, and setup stops before logging its
// start.
TEST(SetupApp, AFailedTrayIsTheSetupStepsErrorAndTheStartIsNotLogged) {
  TrayShell shell;
  shell.tray_failure = "failed to create the tray icon";
  auto status = tolva::setup_app(shell);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "failed to create the tray icon");
  EXPECT_TRUE(shell.records.empty());
}

// Menu construction rejects an item with an empty id, a menu with no items, and two items sharing
// an id, naming the repeated id.
TEST(Menu, ItemsNeedAnIdAndAMenuNeedsDistinctItems) {
  EXPECT_FALSE(shell::make_menu_item("", "Show", true).ok());
  auto show = shell::make_menu_item("show", "Show", true);
  ASSERT_TRUE(show.ok());
  EXPECT_FALSE(shell::make_menu({}).ok());
  auto twice = shell::make_menu({*show, *show});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.message(), "duplicate menu item id: show");
}

}  // namespace
