// A short tour of the library's foundation: version, result codes, logging to a
// scratch directory and a worker thread with its stop protocol.
#include "foundation/Exceptions.h"
#include "foundation/ResultCodes.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/logging/Logging.h"
#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/threading/Runnable.h"
#include "foundation/utilities/VersionInfo.h"
#include "qvAPI.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

namespace {

/// Counts its steps until it is asked to stop.
class Counter : public vexal::threading::Runnable {
 public:
  using Runnable::Runnable;
  std::atomic<int> steps{0};

 protected:
  void run() override {
    ++steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace

int main() {
  std::cout << "vexal client library " << vexal::currentVersionInfo() << "\n";

  for (int32_t code : {0x0, 0x4003, 0x800D, 0x9101, 0x1234}) {
    const char* text = nullptr;
    int32_t cls = 0;
    qvAPIGetError(static_cast<QVResult_enum>(code), &text, &cls);
    std::printf("result 0x%04X: class 0x%04X, \"%s\"\n", code, cls, text);
  }

  auto logDir = std::filesystem::temp_directory_path() / "vexal-demo-logs";
  vexal::logging::startLogging("qvDemo", logDir.string(), true);
  VEXAL_LOG(status) << "Demo started";

  vexal::exception::ExceptionCarrier carrier(1024);
  auto counter = std::make_shared<Counter>("demo counter", carrier, vexal::threading::kDefaultJoinTimeoutMs);
  counter->start();
  // Let it make a few steps; a busy machine may start it late, so wait for them rather than a time.
  while (counter->steps < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  counter->stop();
  std::cout << "worker thread ran " << (counter->isStopped() ? "and stopped cleanly" : "and did not stop") << "\n";

  try {
    VEXAL_THROW(vexal::ApiTimeoutException());
  } catch (const vexal::QVException& e) {
    std::cout << "caught: " << e.what() << " (code " << e.errorCode() << ")\n";
  }

  VEXAL_LOG(status) << "Demo finished";
  vexal::logging::stopLogging();
  std::cout << "log files written to " << logDir.string() << "\n";
  return 0;
}
