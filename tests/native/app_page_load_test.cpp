// What a page opens belongs to its load: a reload of the real web view removes the old page's
// listeners, closes its handles and drops what was meant for it; a renderer that ends is reported
// and loaded again; the context menu offers nothing that navigates away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/gtk/context_menu.hpp"
#include "shell/facilities/fs.hpp"
#include "support/fake_context.hpp"
#include "support/live_shell.hpp"

namespace {

namespace fs = std::filesystem;
using shell::Json;

// Answers the calling page load; holds or drops calls on request.
class ProbeFacility final : public shell::Facility {
 public:
  std::string_view name() const override { return "probe"; }
  void invoke(shell::Context& context, shell::Invocation call) override {
    if (call.operation == "page-load") return call.respond.resolve(call.caller.page_load);
    if (call.operation == "drop") {
      // The task goes away without answering, as one dropped by a stopping pool would.
      context.spawn([respond = call.respond] { (void)respond; });
      return;
    }
    call.respond.reject(shell::unknown_operation(call));
  }
};

class RecordingLogger final : public shell::Logger {
 public:
  void write(const shell::LogRecord& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  }
  std::vector<shell::LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<shell::LogRecord> records_;
};

// The descriptors of this process that name `path`.
int descriptors_on(const fs::path& path) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) ++count;
  }
  return count;
}

class PageLoadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new shell::testing::TempDir;
    shell::Builder builder;
    builder.facility(shell::make_fs_facility());
    builder.facility(std::make_unique<ProbeFacility>());
    const std::string pattern = folder->path().string() + "/**";
    auto started = shell::testing::LiveShell::start(std::move(builder), [&](shell::Config& config) {
      shell::testing::grant(config, {"probe:page-load", "probe:drop"});
      config.permissions.command_scopes[9001] = {{{shell::acl::ScopeKind::Path, pattern}}, {}};
      shell::acl::Grant open;
      open.windows = {"main"};
      open.scope = 9001;
      config.permissions.operations["fs:open"].push_back(open);
    });
    ASSERT_TRUE(started.ok()) << started.message();
    live = std::move(started).value().release();
  }

  void SetUp() override { ASSERT_NE(live, nullptr); }

  static std::uint64_t page_load() {
    auto answer = live->eval("return await window.__SHELL__.invoke('probe:page-load', {});");
    if (!answer) ADD_FAILURE() << answer.message();
    return answer ? Json::parse(*answer).get<std::uint64_t>() : 0;
  }

  static shell::testing::LiveShell* live;
  static shell::testing::TempDir* folder;
};

shell::testing::LiveShell* PageLoadTest::live = nullptr;
shell::testing::TempDir* PageLoadTest::folder = nullptr;

constexpr const char* kListen = R"(
  window.__seen = [];
  const channel = window.__SHELL__.registerChannel((m) => window.__seen.push(m.payload));
  await window.__SHELL__.invoke('event:listen', {event: 'test://reload', handler: channel.arg});
  return channel.id;)";

TEST_F(PageLoadTest, AListenerOfAnEarlierLoadNoLongerRuns) {
  ASSERT_TRUE(live->eval(kListen).ok());
  ASSERT_TRUE(live->reload().ok());
  ASSERT_TRUE(live->eval(kListen).ok());

  live->shell().events().emit("test://reload", 7);
  live->spin(std::chrono::milliseconds(300));
  auto seen = live->eval("return window.__seen;");
  ASSERT_TRUE(seen.ok()) << seen.message();
  EXPECT_EQ(Json::parse(*seen), Json::array({7})) << "the handler ran once, in the new page";
}

TEST_F(PageLoadTest, AFileHandleOfAnEarlierLoadIsClosed) {
  const fs::path file = folder->path() / "open.txt";
  std::ofstream(file) << "held open by the page";
  auto rid = live->eval("return await window.__SHELL__.invoke('fs:open', {path: '" + file.string() +
                        "', options: {read: true}});");
  ASSERT_TRUE(rid.ok()) << rid.message();
  const auto handle = Json::parse(*rid).get<shell::ResourceId>();
  ASSERT_EQ(descriptors_on(file), 1);

  ASSERT_TRUE(live->reload().ok());
  EXPECT_EQ(live->shell().resources().get(handle), nullptr);
  EXPECT_TRUE(live->spin_until([&] { return descriptors_on(file) == 0; }))
      << "the descriptor is still open";
}

TEST_F(PageLoadTest, ChannelMessagesForAnEarlierLoadAreDropped) {
  const std::uint64_t earlier = page_load();
  ASSERT_TRUE(live->reload().ok());
  const std::uint64_t current = page_load();
  ASSERT_NE(current, earlier);
  auto id = live->eval(R"(
    window.__seen = [];
    return window.__SHELL__.registerChannel((m) => window.__seen.push(m)).id;)");
  ASSERT_TRUE(id.ok()) << id.message();
  const auto channel = Json::parse(*id).get<std::uint32_t>();

  live->shell().send_page_channel_text("main", earlier, channel, "\"stale\"");
  live->shell().send_page_channel_text("main", current, channel, "\"fresh\"");
  live->spin(std::chrono::milliseconds(300));
  auto seen = live->eval("return window.__seen;");
  ASSERT_TRUE(seen.ok()) << seen.message();
  EXPECT_EQ(Json::parse(*seen), Json::array({"fresh"}));
}

// Messages queued before the main loop takes them reach the page as one script: one task, so one
// render of the page for a whole burst, still in the order they were sent.
TEST_F(PageLoadTest, QueuedChannelMessagesArriveInOrderInOneTask) {
  auto id = live->eval(R"(
    window.__seen = [];
    window.__tasks = 0;
    let inTask = false;
    return window.__SHELL__.registerChannel((m) => {
      window.__seen.push(m);
      if (inTask) return;
      inTask = true;
      window.__tasks++;
      queueMicrotask(() => { inTask = false; });
    }).id;)");
  ASSERT_TRUE(id.ok()) << id.message();
  const auto channel = Json::parse(*id).get<std::uint32_t>();

  // From another thread, as workers send them: the main loop takes them when it next runs.
  Json sent = Json::array();
  for (int n = 0; n < 50; ++n) sent.push_back(n);
  const std::uint64_t load = page_load();
  std::thread sender([&] {
    for (int n = 0; n < 50; ++n) {
      live->shell().send_page_channel_text("main", load, channel, std::to_string(n));
    }
  });
  sender.join();
  auto seen = live->eval(R"(
    while (window.__seen.length < 50) await new Promise((r) => setTimeout(r, 10));
    return [window.__seen, window.__tasks];)");
  ASSERT_TRUE(seen.ok()) << seen.message();
  EXPECT_EQ(Json::parse(*seen), Json::array({sent, 1}));
}

TEST_F(PageLoadTest, AHandlerThatThrowsLosesOnlyItsOwnMessage) {
  auto id = live->eval(R"(
    window.__seen = [];
    return window.__SHELL__.registerChannel((m) => {
      if (m === 'bad') throw new Error('handler failed');
      window.__seen.push(m);
    }).id;)");
  ASSERT_TRUE(id.ok()) << id.message();
  const auto channel = Json::parse(*id).get<std::uint32_t>();

  for (const char* message : {"\"before\"", "\"bad\"", "\"after\""}) {
    live->shell().send_page_channel_text("main", page_load(), channel, message);
  }
  auto seen = live->eval(R"(
    while (!window.__seen.includes('after')) await new Promise((r) => setTimeout(r, 10));
    return window.__seen;)");
  ASSERT_TRUE(seen.ok()) << seen.message();
  EXPECT_EQ(Json::parse(*seen), Json::array({"before", "after"}));
}

TEST_F(PageLoadTest, ChannelIdsDifferAcrossLoads) {
  auto first = live->eval("return window.__SHELL__.registerChannel(() => {}).id;");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(live->reload().ok());
  auto second = live->eval("return window.__SHELL__.registerChannel(() => {}).id;");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(*first, *second);
}

TEST_F(PageLoadTest, ACallWhoseTaskIsDroppedIsRejected) {
  auto answer = live->eval(R"(
    try { await window.__SHELL__.invoke('probe:drop', {}); return 'resolved'; }
    catch (e) { return e; })",
                           std::chrono::seconds(20));
  ASSERT_TRUE(answer.ok()) << answer.message();
  EXPECT_EQ(*answer, Json(std::string(shell::kUnansweredCall)).dump());
}

TEST_F(PageLoadTest, AnEndedRendererIsLoggedAndItsPageLoadedAgain) {
  auto logger = std::make_shared<RecordingLogger>();
  live->shell().set_logger(logger);
  const std::uint64_t earlier = page_load();
  ASSERT_TRUE(live->mark_page().ok());

  webkit_web_view_terminate_web_process(live->view());
  ASSERT_TRUE(live->wait_for_new_page().ok()) << "the window stayed blank";
  EXPECT_NE(page_load(), earlier);
  live->shell().set_logger(nullptr);

  bool reported = false;
  for (const auto& record : logger->records()) {
    if (record.level == shell::LogLevel::Error && record.target == "shell::webview") {
      reported = true;
      EXPECT_EQ(record.message,
                "the web process of window main ended (it was terminated); loading its page again");
    }
  }
  EXPECT_TRUE(reported);
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> actions;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    actions.push_back(
        webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(node->data)));
  }
  return actions;
}

TEST(ContextMenu, KeepsEditingEntriesAndDropsThoseThatNavigate) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
        WEBKIT_CONTEXT_MENU_ACTION_STOP}) {
    webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                         ? webkit_context_menu_item_new_separator()
                                         : webkit_context_menu_item_new_from_stock_action(action));
  }
  shell::gtk::remove_navigation_items(menu);
  EXPECT_EQ(actions_of(menu), (std::vector<WebKitContextMenuAction>{
                                  WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                                  WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                                  WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                  WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                  WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                  WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                                  WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                              }));
  g_object_unref(menu);
}

}  // namespace
