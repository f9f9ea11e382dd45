/*
 * Tests the ownership wrappers: each test moves a handle between owners and checks that the
 * resource is let go once, when the last owner ends or reset is called, and not after release.
 * Effects are observed from outside: fcntl on the descriptor, counts from the GLib main loop, weak
 * references on GObjects, and a remove function that records what it was asked to remove.
 */
#include "util/owned.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace peloryx::util {
namespace {

bool is_open(int fd) {
  // F_GETFD fails on a closed descriptor, so -1 means closed.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Owned, DescriptorClosesOnceWithItsLastOwner) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int read_end = ends[0];
  {
    UniqueFd first(read_end);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_TRUE(is_open(read_end));
    UniqueFd third;
    // Move-assigning into an empty handle must close nothing.
    third = std::move(second);
    EXPECT_TRUE(is_open(read_end));
  }
  EXPECT_FALSE(is_open(read_end));

  UniqueFd write_end(ends[1]);
  // release gives up ownership, so the reset after it must leave the descriptor open.
  const int released = write_end.release();
  write_end.reset();
  EXPECT_TRUE(is_open(released));
  ::close(released);
}

TEST(Owned, SourceNeverFiresAfterItsOwnerWent) {
  int fired = 0;
  // Unary plus turns the capture-free lambda into the plain function pointer that g_idle_add
  // takes.
  auto count = +[](gpointer data) -> gboolean {
    ++*static_cast<int*>(data);
    return G_SOURCE_CONTINUE;
  };
  {
    // Both sources made in this block lose their owners before the loop ever runs, so neither may
    // fire.
    SourceId gone(g_idle_add(count, &fired));
    SourceId kept(g_idle_add(count, &fired));
    SourceId moved(std::move(kept));
    moved.reset();
  }
  SourceId live(g_idle_add(count, &fired));
  while (fired == 0) g_main_context_iteration(nullptr, TRUE);
  live.reset();
  const int after = fired;
  // Runs the loop without blocking until nothing is pending.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(fired, after);
  // Exactly one firing: the live one, and only once before its reset.
  EXPECT_EQ(after, 1);
}

TEST(Owned, ObjectIsFinalizedWithItsLastReference) {
  bool finalized = false;
  {
    ObjectPtr<GObject> object(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    g_object_weak_ref(
        object.get(), +[](gpointer data, GObject*) { *static_cast<bool*>(data) = true; },
        &finalized);
    ObjectPtr<GObject> moved(std::move(object));
    EXPECT_FALSE(finalized);
  }
  EXPECT_TRUE(finalized);
}

// Stands for a widget's remove call: records what it was asked to remove.
std::vector<guint> g_removed;
// Records each id; the object check shows the handle asks for removal before dropping its
// reference.
void remove_callback(GObject* object, guint id) {
  EXPECT_TRUE(G_IS_OBJECT(object));  // still alive when asked
  g_removed.push_back(id);
}
using TestCallbackId = CallbackId<GObject, remove_callback>;

TEST(Owned, CallbackIsRemovedOnceAndItsObjectOutlivesIt) {
  g_removed.clear();
  bool finalized = false;
  auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object, +[](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
  {
    TestCallbackId first;
    first.reset(object, 7);
    g_object_unref(object);  // the handle's reference is the last one
    EXPECT_FALSE(finalized);
    TestCallbackId second(std::move(first));
    EXPECT_FALSE(first);
    TestCallbackId third;
    third = std::move(second);
    // Moves carry the id along without asking for removal.
    EXPECT_TRUE(g_removed.empty());
  }
  EXPECT_EQ(g_removed, std::vector<guint>{7});
  EXPECT_TRUE(finalized);

  // A callback that ended itself is not removed again.
  g_removed.clear();
  finalized = false;
  object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_object_weak_ref(
      object, +[](gpointer data, GObject*) { *static_cast<bool*>(data) = true; }, &finalized);
  TestCallbackId ended;
  ended.reset(object, 8);
  g_object_unref(object);
  // release answers the id and drops the object reference, so the object is finalized at once
  // without a removal.
  EXPECT_EQ(ended.release(), 8u);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(finalized);
  ended.reset();
  EXPECT_TRUE(g_removed.empty());
}

}  // namespace
}  // namespace peloryx::util
