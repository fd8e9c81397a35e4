// The end of a C program: its sessions end before the exit destroys the objects their threads use.
#include <thread>

#include "foundation/platform/Platform.h"
#include "session/ProcessEnd.h"

namespace vexal::capi {

namespace {

/// Made on the main thread as the library is loaded. `exit` (a return from `main` included) runs the
/// destructors of its own thread's thread-local objects before any exit handler and any static
/// destructor: this one ends the sessions while everything their modules' threads use still lives. A
/// program that ends without destroying its handles would otherwise crash under a measuring module, with
/// its buffered output lost.
struct MainThreadExit {
  MainThreadExit() = default;
  MainThreadExit(const MainThreadExit&) = delete;
  MainThreadExit& operator=(const MainThreadExit&) = delete;
  ~MainThreadExit() {
    // On a thread of its own: the thread-local objects of this thread made after this one (a log
    // record's stream) have gone already.
    try {
      std::thread ender([] { process_end::endAllSessions(); });
      ender.join();
    } catch (...) {
      process_end::endAllSessions();
    }
  }
};

/// The main thread's destructors run only when the process exits (a main thread that calls `pthread_exit`
/// runs none); another thread's would run whenever it ended.
bool watchMainThread() {
  if (platform::onMainThread()) {
    static thread_local MainThreadExit watcher;
    (void)watcher;
  }
  return true;
}

[[maybe_unused]] const bool watched = watchMainThread();

}  // namespace

}  // namespace vexal::capi
