// The Windows clipboard watcher against wine's real sequence number, with
// another program changing the clipboard.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "clipboard/clipboard_library.hpp"
#include "support/clipboard_peer.hpp"
#include "windows/clipboard_watcher_windows.hpp"
#include "windows/clipboard_win32.hpp"

namespace peloryx::windows {
namespace {

using clipboard::ClipboardSnapshot;
using test::ClipboardPeer;

// Every snapshot the watcher hands on, in order.
class Recorder {
 public:
  struct Read {
    ClipboardSnapshot snapshot;
    bool first_read;
  };
  SnapshotSink sink() {
    return [this](ClipboardSnapshot snapshot, bool first_read) {
      std::lock_guard lock(m_mutex);
      m_reads.push_back({std::move(snapshot), first_read});
      m_changed.notify_all();
    };
  }
  // Waits until read number `index` (from 0) has arrived.
  Read wait_for_read(size_t index) {
    std::unique_lock lock(m_mutex);
    const bool arrived =
        m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_reads.size() > index; });
    if (!arrived) {
      ADD_FAILURE() << "read " << index << " never came";
      return {};
    }
    return m_reads[index];
  }
  size_t count() {
    std::lock_guard lock(m_mutex);
    return m_reads.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Read> m_reads;
};

// A sequence number the test sets; each tick asks it once.
class FakeSequence {
 public:
  SequenceSource source() {
    return [this] {
      std::lock_guard lock(m_mutex);
      ++m_calls;
      m_ticked.notify_all();
      return m_value;
    };
  }
  void set(uint32_t value) {
    std::lock_guard lock(m_mutex);
    m_value = value;
  }
  // Waits until the watcher has looked at the number `ticks` more times.
  void wait_ticks(size_t ticks) {
    std::unique_lock lock(m_mutex);
    const size_t target = m_calls + ticks;
    if (!m_ticked.wait_for(lock, std::chrono::seconds(60), [&] { return m_calls >= target; }))
      ADD_FAILURE() << "the watcher stopped ticking";
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ticked;
  size_t m_calls = 0;
  uint32_t m_value = 0;
};

TEST(WindowsClipboardWatcher, ReadsOnceWhenTheNumberDropsToZeroAndNeverTwiceForOneNumber) {
  *clipboard::lock_own_write_key() = {};
  clipboard::watcher_flags().clipboard_changed = false;
  Recorder recorder;
  FakeSequence sequence;
  sequence.set(5);
  std::jthread watcher([&](std::stop_token stop) {
    run_clipboard_watcher_windows(recorder.sink(), stop,
                                  {std::chrono::milliseconds(10), std::chrono::milliseconds(10)},
                                  sequence.source());
  });
  size_t reads = 0;
  // After each step, a few more ticks must bring no further read.
  auto expect_one_read = [&](const char* step) {
    recorder.wait_for_read(reads++);
    sequence.wait_ticks(3);
    EXPECT_EQ(recorder.count(), reads) << step;
  };
  expect_one_read("first read");
  sequence.set(6);
  expect_one_read("new number");
  sequence.set(0);
  expect_one_read("number dropped to 0");
  clipboard::watcher_flags().clipboard_changed = true;
  expect_one_read("flag while inaccessible");
  sequence.set(7);
  expect_one_read("accessible again");

  // A clipboard held through all six tries reads empty, and the same number
  // is not read again.
  set_clipboard_open_call([] { return false; });
  sequence.set(8);
  expect_one_read("held clipboard");
  set_clipboard_open_call({});
  sequence.set(9);
  expect_one_read("released clipboard");
}

TEST(WindowsClipboardWatcher, ReadsOnEverySequenceChangeAndOnTheFlag) {
  *clipboard::lock_own_write_key() = {};
  Recorder recorder;
  clipboard::watcher_flags().clipboard_changed = true;  // as at process start
  auto first = std::make_unique<ClipboardPeer>(L"set-text", std::vector<std::wstring>{L"satu"});
  std::jthread watcher([&](std::stop_token stop) {
    run_clipboard_watcher_windows(recorder.sink(), stop,
                                  {std::chrono::milliseconds(50), std::chrono::milliseconds(20)});
  });

  // The first read is marked; the flag set at start reads once more.
  auto read = recorder.wait_for_read(0);
  EXPECT_TRUE(read.first_read);
  EXPECT_EQ(read.snapshot.text, "satu");
  read = recorder.wait_for_read(1);
  EXPECT_FALSE(read.first_read);
  EXPECT_EQ(read.snapshot.text, "satu");

  // Another program's change is seen through the sequence number alone.
  const size_t before_change = recorder.count();
  auto second = std::make_unique<ClipboardPeer>(L"set-text", std::vector<std::wstring>{L"dua"});
  first.reset();
  size_t index = before_change;
  do {
    read = recorder.wait_for_read(index++);
  } while (read.snapshot.text != "dua" && !::testing::Test::HasFailure());
  EXPECT_FALSE(read.first_read);

  // Focusing the window flags a read without any change.
  const size_t before_flag = recorder.count();
  clipboard::watcher_flags().clipboard_changed = true;
  read = recorder.wait_for_read(before_flag);
  EXPECT_EQ(read.snapshot.text, "dua");
}

}  // namespace
}  // namespace peloryx::windows
