// References that copies of a callback share: a responder's last copy may go on a worker or the
// transfer thread, but WebKit and JavaScriptCore objects are let go of on the main thread only.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/gtk/glib_ptr.hpp"

namespace shell::gtk {
namespace {

// An object whose only reference is `shared`'s, and the thread that finalizes it.
class Watched {
 public:
  Watched() {
    auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(object, &Watched::finalized, this);
    shared = share_among_copies(object);
    g_object_unref(object);
  }

  static void finalized(gpointer self, GObject*) {
    static_cast<Watched*>(self)->released_on = std::this_thread::get_id();
  }

  std::shared_ptr<GObject> shared;
  std::optional<std::thread::id> released_on;
};

// This thread stands for the main thread: it owns the main context, as the running loop does.
class MainThreadRelease : public ::testing::Test {
 protected:
  MainThreadRelease() { EXPECT_TRUE(g_main_context_acquire(g_main_context_default())); }
  ~MainThreadRelease() override { g_main_context_release(g_main_context_default()); }

  // Runs the main loop until `watched` is released, for ten seconds at the most.
  static void iterate_until_released(const Watched& watched) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watched.released_on && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }
};

TEST_F(MainThreadRelease, TheLastCopyDroppedOnAnotherThreadIsReleasedOnTheMainThread) {
  Watched watched;
  std::thread([copy = std::move(watched.shared)]() mutable { copy.reset(); }).join();
  EXPECT_FALSE(watched.released_on) << "released on the other thread";
  iterate_until_released(watched);
  ASSERT_TRUE(watched.released_on);
  EXPECT_EQ(*watched.released_on, std::this_thread::get_id());
}

TEST_F(MainThreadRelease, TheLastCopyDroppedOnTheMainThreadIsReleasedAtOnce) {
  Watched watched;
  watched.shared.reset();
  ASSERT_TRUE(watched.released_on);
  EXPECT_EQ(*watched.released_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace shell::gtk
