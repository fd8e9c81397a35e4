// Test helper: a named pipe that nobody writes into, and running a read of it that must not wait.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include "support/Eventually.h"

namespace vexal::testing {

/// A named pipe at a path, removed with the helper. A reader that opens it waits for a writer that never
/// comes, unless the test lets it go.
class NamedPipe {
 public:
  explicit NamedPipe(std::filesystem::path path) : path_(std::move(path)) { ::mkfifo(path_.c_str(), 0600); }
  ~NamedPipe() {
    release();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  const std::filesystem::path& path() const { return path_; }

  /// Lets a reader waiting in the pipe go on: a writer opens it and leaves at once, which ends the
  /// reader's wait for one and then its read. Nothing happens while no reader has the pipe open.
  void release() const {
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) ::close(descriptor);
  }

 private:
  std::filesystem::path path_;
};

/// Runs `read` on a thread of its own: its result when it ends by itself, none when it waited in the
/// pipe until the guard of `eventually` (it is then let go, so that the test ends).
template <class Read>
std::optional<std::invoke_result_t<Read>> resultWithoutWriter(const NamedPipe& pipe, Read read) {
  using namespace std::chrono_literals;
  auto result = std::async(std::launch::async, std::move(read));
  const bool ended = eventually([&] { return result.wait_for(0s) == std::future_status::ready; });
  while (result.wait_for(10ms) != std::future_status::ready) pipe.release();
  auto value = result.get();
  if (!ended) return std::nullopt;
  return value;
}

}  // namespace vexal::testing
