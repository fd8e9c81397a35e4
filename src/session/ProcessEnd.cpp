// The list of the process's sessions and their end when the process ends.
#include "session/ProcessEnd.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "foundation/platform/Platform.h"
#include "session/ApiSession.h"

namespace vexal::process_end {

namespace {

struct Sessions {
  std::mutex mutex;
  std::condition_variable changed;
  /// The sessions whose destruction has not begun.
  std::set<ApiSession*> live;
  /// The session that `endAllSessions` closes now: its destruction waits, so that the close does not
  /// use a session that goes.
  ApiSession* closing = nullptr;
  /// Sessions whose destruction has begun and not ended.
  std::size_t destroying = 0;
  /// Read without the mutex: every C call asks at its entry, from any thread, also while the exit
  /// destroys the static objects.
  std::atomic<bool> ending{false};
  /// The process the sessions belong to: a child made by `fork` has copies of the list but no threads.
  uint32_t owner = platform::currentProcessId();
  /// One end at a time.
  std::mutex ends;
};

/// Never destroyed: sessions may go after the static objects, when the process has ended them.
Sessions& sessions() {
  static Sessions* const all = new Sessions;
  return *all;
}

void oneLessDestroying() {
  Sessions& s = sessions();
  const std::lock_guard lock(s.mutex);
  --s.destroying;
  s.changed.notify_all();
}

}  // namespace

void add(ApiSession& session) {
  Sessions& s = sessions();
  const std::lock_guard lock(s.mutex);
  s.live.insert(&session);
}

void leaving(ApiSession& session) {
  Sessions& s = sessions();
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.closing != &session; });
  s.live.erase(&session);
  ++s.destroying;
}

void left(ApiSession&) { oneLessDestroying(); }

void endElsewhere(std::function<void()> end) {
  Sessions& s = sessions();
  {
    // Counted before the thread runs, so that the process's end cannot miss the session in between.
    const std::lock_guard lock(s.mutex);
    ++s.destroying;
  }
  const auto run = [end = std::move(end)] {
    end();
    oneLessDestroying();
  };
  try {
    std::thread(run).detach();
  } catch (...) {
    run();
  }
}

void endAllSessions() noexcept {
  Sessions& s = sessions();
  if (platform::currentProcessId() != s.owner) return;
  const std::lock_guard one(s.ends);
  std::unique_lock lock(s.mutex);
  s.ending.store(true);
  std::set<ApiSession*> closed;
  for (;;) {
    const auto next = std::find_if(s.live.begin(), s.live.end(), [&](ApiSession* x) { return !closed.count(x); });
    if (next == s.live.end()) break;
    ApiSession* const session = *next;
    s.closing = session;
    closed.insert(session);
    lock.unlock();
    session->close();
    lock.lock();
    s.closing = nullptr;
    s.changed.notify_all();
  }
  s.changed.wait(lock, [&] { return s.destroying == 0; });
}

bool ending() { return sessions().ending.load(); }

}  // namespace vexal::process_end
