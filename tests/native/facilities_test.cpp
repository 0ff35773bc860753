// The dialog, opener, window, app, process and deep-link facilities, called as the page calls
// them through the permission table the program ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/acl/permission_set_json.hpp"
#include "shell/facilities/app.hpp"
#include "shell/facilities/deep_link.hpp"
#include "shell/facilities/dialog.hpp"
#include "shell/facilities/opener.hpp"
#include "shell/facilities/process.hpp"
#include "shell/facilities/window.hpp"
#include "support/fake_context.hpp"
#include "support/shipped_permissions.hpp"

namespace {

namespace fs = std::filesystem;
using shell::DialogKind;
using shell::Facility;
using shell::Json;
using shell::Reply;
using shell::Result;
using shell::Status;
using shell::testing::FakeContext;
using shell::testing::TempDir;
using ::testing::ElementsAre;

// The fake with launch arguments, failing window requests and facility lookup of its own.
class TestContext final : public FakeContext {
 public:
  explicit TestContext(const fs::path& root)
      : FakeContext(root, shell::testing::shipped_permission_table()) {}

  const std::vector<std::string>& args() const override { return launch_args; }
  Facility* facility(std::string_view name) override {
    for (Facility* known : registered) {
      if (known->name() == name) return known;
    }
    return nullptr;
  }
  Status window_show(const std::string& label) override {
    if (failing_window) return shell::make_error("failed to show window " + label);
    return FakeContext::window_show(label);
  }

  std::vector<std::string> launch_args{"/usr/bin/tolva-helper"};
  std::vector<Facility*> registered;
  bool failing_window = false;
};

class FacilitiesTest : public ::testing::Test {
 protected:
  FacilitiesTest() : context(temp.path()) {
    for (const fs::path& folder :
         {context.folders().documents, context.folders().app_data, context.folders().app_log}) {
      fs::create_directories(folder);
    }
  }

  Result<Reply> call(Facility& facility, const std::string& operation, Json args = {}) {
    if (args.is_null()) args = Json::object();
    return context.call(facility, operation, std::move(args));
  }

  Json ok(Facility& facility, const std::string& operation, Json args = {}) {
    auto answer = call(facility, operation, std::move(args));
    if (!answer) {
      ADD_FAILURE() << operation << ": " << answer.message();
      return nullptr;
    }
    return std::get<Json>(*answer);
  }

  std::string refusal(Facility& facility, const std::string& operation, Json args = {}) {
    auto answer = call(facility, operation, std::move(args));
    if (answer) {
      ADD_FAILURE() << operation << " was allowed";
      return "";
    }
    return answer.message();
  }

  TempDir temp;
  TestContext context;
};

// ---------------------------------------------------------------------------------------------
// Dialogs

TEST_F(FacilitiesTest, MessageDialogAnswersThePressedLabel) {
  auto dialog = shell::make_dialog_facility();
  struct Case {
    Json args;
    std::optional<std::string> pressed;  // nothing: the platform's acknowledgement
    std::string title;
    DialogKind kind;
    std::vector<std::string> buttons;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{{"message", "Download failed"}, {"title", "Error"}, {"kind", "error"}},
       std::nullopt,
       "Error",
       DialogKind::Error,
       {},
       "OK"},
      {{{"message", "Install 2.1.0?"}, {"title", "Update"}, {"buttons", {"Install", "Later"}}},
       "Later",
       "Update",
       DialogKind::Info,
       {"Install", "Later"},
       "Later"},
      {{{"message", "Discard?"}, {"kind", "warning"}, {"buttons", {"Yes", "No"}}},
       "Yes",
       "",
       DialogKind::Warning,
       {"Yes", "No"},
       "Yes"},
  };
  for (const Case& c : cases) {
    if (c.pressed) context.dialog_answers.push_back(*c.pressed);
    EXPECT_EQ(ok(*dialog, "message", c.args), c.answer) << c.args;
    ASSERT_FALSE(context.dialogs_shown.empty());
    const auto& shown = context.dialogs_shown.back();
    EXPECT_EQ(shown.message, c.args["message"]);
    EXPECT_EQ(shown.title, c.title);
    EXPECT_EQ(shown.kind, c.kind);
    EXPECT_EQ(shown.buttons, c.buttons);
  }
  EXPECT_EQ(refusal(*dialog, "message", {{"message", "x"}, {"kind", "question"}}),
            "unknown dialog kind question: expected info, warning or error");
}

TEST_F(FacilitiesTest, APickedFolderAndItsDirectEntriesJoinTheFileScope) {
  auto dialog = shell::make_dialog_facility();
  const fs::path picked = temp.path() / "Elsewhere";
  const auto fs_scope = [&] { return context.acl().authorize("fs:read-file", "main", true); };
  ASSERT_FALSE(fs_scope()->allows_path(picked / "file"));

  context.picker_answers.push_back(std::vector<std::string>{picked.string()});
  EXPECT_EQ(ok(*dialog, "open", {{"directory", true}, {"title", "Choose local file directory"}}),
            picked.string());

  const auto scope = fs_scope();
  ASSERT_TRUE(scope);
  EXPECT_TRUE(scope->allows_path(picked / "file"));
  EXPECT_FALSE(scope->allows_path(picked / "sub" / "file"));
}

TEST_F(FacilitiesTest, OpenDialogAnswers) {
  auto dialog = shell::make_dialog_facility();
  const std::string a = (temp.path() / "a.txt").string();
  const std::string b = (temp.path() / "b.txt").string();

  context.picker_answers.push_back(std::nullopt);
  EXPECT_EQ(ok(*dialog, "open", {{"directory", true}}), nullptr);

  context.picker_answers.push_back(std::vector<std::string>{a, b});
  EXPECT_EQ(ok(*dialog, "open", {{"multiple", true}}), Json({a, b}));

  // A picked file widens nothing.
  context.picker_answers.push_back(std::vector<std::string>{a});
  EXPECT_EQ(ok(*dialog, "open", Json::object()), a);
  EXPECT_FALSE(context.acl().authorize("fs:read-file", "main", true)->allows_path(a));
}

// ---------------------------------------------------------------------------------------------
// Opener

TEST_F(FacilitiesTest, OpenerChecksPathsAndUrlsAgainstItsScopes) {
  auto opener = shell::make_opener_facility();
  const auto& folders = context.folders();
  const std::string log_folder = folders.app_log.string();
  const std::string data_folder = folders.app_data.string();
  const std::string document = (folders.documents / "Tolva Helper" / "a.docx").string();
  fs::create_symlink(folders.app_data, folders.documents / "data-link");
  const std::string through_link = (folders.documents / "data-link").string();

  struct Case {
    std::string operation;
    Json args;
    std::string refusal;  // empty: allowed
  };
  const std::vector<Case> cases = {
      {"open-path", {{"path", log_folder}}, ""},
      {"open-path", {{"path", log_folder + "/helper.log"}}, ""},
      {"open-path", {{"path", document}}, ""},
      {"open-path", {{"path", data_folder}}, "Not allowed to open path " + data_folder},
      {"open-path", {{"path", through_link}}, "Not allowed to open path " + through_link},
      {"open-path", {{"path", "relative/a.docx"}}, "Not allowed to open path relative/a.docx"},
      {"open-path", {{"path", document}, {"with", "/bin/sh"}}, "Not allowed to open with /bin/sh"},
      {"open-url", {{"url", "https://app.tolva.io/settings"}}, ""},
      {"open-url", {{"url", "mailto:help@tolva.io"}}, ""},
      {"open-url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
      {"open-url", {{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
      {"reveal-item", {{"path", document}}, ""},
      {"reveal-item",
       {{"paths", {document, data_folder}}},
       "Not allowed to open path " + data_folder},
  };
  for (const Case& c : cases) {
    context.opened.clear();
    auto answer = call(*opener, c.operation, c.args);
    if (c.refusal.empty()) {
      EXPECT_TRUE(answer) << c.args << ": " << answer.message();
      EXPECT_EQ(context.opened.size(), 1u) << c.args;
    } else {
      ASSERT_FALSE(answer) << c.args;
      EXPECT_EQ(answer.message(), c.refusal);
      EXPECT_TRUE(context.opened.empty()) << c.args;
    }
  }
}

TEST_F(FacilitiesTest, OpenerHandsThePlatformWhatItChecked) {
  auto opener = shell::make_opener_facility();
  const fs::path documents = context.folders().documents;
  ok(*opener, "open-path", {{"path", (documents / "x" / ".." / "a.pdf").string()}});
  ok(*opener, "open-url", {{"url", "https://app.tolva.io/"}});
  ok(*opener, "reveal-item", {{"path", (documents / "a.pdf").string()}});
  EXPECT_THAT(context.opened,
              ElementsAre("path:" + (documents / "a.pdf").string(), "url:https://app.tolva.io/",
                          "reveal:" + (documents / "a.pdf").string()));
}

TEST_F(FacilitiesTest, OpenerAddsTheLinkClickScriptAtSetUp) {
  auto opener = shell::make_opener_facility();
  ASSERT_TRUE(opener->setup(context));
  ASSERT_EQ(context.init_scripts.size(), 1u);
  EXPECT_THAT(context.init_scripts[0], ::testing::HasSubstr("'opener:open-url'"));
}

// ---------------------------------------------------------------------------------------------
// Deep links

TEST_F(FacilitiesTest, AColdStartHoldsTheLinksAmongItsArguments) {
  context.mutable_config().deep_link_schemes = {"tolvahelper"};
  struct Case {
    std::vector<std::string> args;
    Json held;
  };
  const std::vector<Case> cases = {
      {{"tolvahelper://argv0"}, nullptr},
      {{"/usr/bin/tolva-helper", "--verbose", "/home/a/tolvahelper.txt", "https://x.io"}, nullptr},
      {{"/usr/bin/tolva-helper", "tolvahelper://open?id=7&host=app.tolva.io", "other:x",
        "TolvaHelper:edit?id=8", "tolvahelperx://no"},
       {"tolvahelper://open?id=7&host=app.tolva.io", "TolvaHelper:edit?id=8"}},
  };
  for (const Case& c : cases) {
    auto deep_link = shell::make_deep_link_facility();
    context.launch_args = c.args;
    ASSERT_TRUE(deep_link->setup(context));
    EXPECT_EQ(ok(*deep_link, "get-current"), c.held) << c.args[0];
    EXPECT_EQ(ok(*deep_link, "get-current"), c.held) << "reading cleared the batch";
  }
}

TEST_F(FacilitiesTest, DeliveredLinksReplaceTheHeldBatchAndReachThePage) {
  context.mutable_config().deep_link_schemes = {"tolvahelper:"};
  std::unique_ptr<Facility> owned = shell::make_deep_link_facility();
  context.registered.push_back(owned.get());
  std::vector<Json> events;
  context.events().listen_native(std::string(shell::kDeepLinkEvent),
                                 [&](const Json& payload) { events.push_back(payload); });

  ASSERT_TRUE(owned->setup(context));
  auto* deep_link = dynamic_cast<shell::DeepLinkFacility*>(context.facility("deep-link"));
  ASSERT_NE(deep_link, nullptr);
  deep_link->deliver_links(context, {"tolvahelper://a", "tolvahelper://b"});
  deep_link->deliver_launch_args(context, {"/usr/bin/tolva-helper", "tolvahelper://c", "-x"});
  deep_link->deliver_launch_args(context, {"/usr/bin/tolva-helper"});

  EXPECT_EQ(ok(*owned, "get-current"), Json({"tolvahelper://c"}));
  EXPECT_THAT(events,
              ElementsAre(Json({"tolvahelper://a", "tolvahelper://b"}), Json({"tolvahelper://c"})));
  EXPECT_THAT(refusal(*owned, "register"), ::testing::HasSubstr("not supported on Linux"));
}

// ---------------------------------------------------------------------------------------------
// Process, window, app

TEST_F(FacilitiesTest, ProcessControlReachesTheShell) {
  auto process = shell::make_process_facility();
  ok(*process, "exit", {{"code", 3}});
  EXPECT_EQ(context.exit_code, 3);
  ok(*process, "exit");
  EXPECT_EQ(context.exit_code, 0);
  EXPECT_FALSE(context.restarted);
  ok(*process, "restart");
  EXPECT_TRUE(context.restarted);
}

TEST_F(FacilitiesTest, WindowRequestsGoToTheNamedOrCallingWindow) {
  auto window = shell::make_window_facility();
  ok(*window, "unminimize");
  ok(*window, "show");
  ok(*window, "set-focus", {{"label", "main"}});
  EXPECT_THAT(context.window_calls, ElementsAre("unminimize:main", "show:main", "focus:main"));

  context.failing_window = true;
  EXPECT_EQ(refusal(*window, "show"), "failed to show window main");
  EXPECT_EQ(refusal(*window, "hide"), "Command window:hide not allowed by ACL");
}

TEST_F(FacilitiesTest, WindowThemeIsLightDarkOrTheDesktops) {
  auto window = shell::make_window_facility();
  ok(*window, "set-theme", {{"theme", "dark"}});
  ok(*window, "set-theme", {{"theme", "light"}});
  ok(*window, "set-theme", {{"theme", nullptr}});
  ok(*window, "set-theme");
  EXPECT_THAT(context.window_calls,
              ElementsAre("theme:dark", "theme:light", "theme:desktop", "theme:desktop"));

  EXPECT_EQ(refusal(*window, "set-theme", {{"theme", "Dark"}}), "unknown theme: Dark");
  EXPECT_THAT(refusal(*window, "set-theme", {{"theme", 1}}), ::testing::HasSubstr("invalid args"));
  EXPECT_EQ(context.window_calls.size(), 4U);
}

TEST_F(FacilitiesTest, WindowReadsAnswerTheWindowsState) {
  auto window = shell::make_window_facility();
  const std::vector<std::pair<std::string, Json>> reads = {
      {"inner-size", {{"width", 1024}, {"height", 768}}},
      {"outer-position", {{"x", 0}, {"y", 0}}},
      {"title", "Tolva Helper"},
      {"is-visible", true},
      {"is-minimized", false},
      {"scale-factor", 1.0},
      {"is-fullscreen", false},
      {"current-monitor", nullptr},
      {"get-all-windows", {"main"}},
  };
  for (const auto& [operation, expected] : reads) {
    EXPECT_EQ(ok(*window, operation), expected) << operation;
  }
}

TEST_F(FacilitiesTest, AppInformationComesFromTheConfiguration) {
  auto app = shell::make_app_facility();
  EXPECT_EQ(ok(*app, "name"), "Tolva Helper");
  EXPECT_EQ(ok(*app, "version"), "2.0.0");
  EXPECT_EQ(ok(*app, "identifier"), "com.brenmark.tolva-helper");
  EXPECT_EQ(ok(*app, "shell-version"), std::string(shell::kShellVersion));
  EXPECT_EQ(ok(*app, "bundle-type"), nullptr);
}

}  // namespace
