// Fuzz entry point over the compile driver: any text, compiled for every
// device type with the family's memory layout, assembled and written as a
// program image into memory, must give an image or a QVAWGCompilerException
// with messages, never a crash, a hang, a leak or another exception.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/driver/CompileDriver.h"
#include "awg/support/AwgCompilerError.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace vexal::awg;

constexpr DeviceType deviceTypes[] = {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA,
                                      DeviceType::FENWYSG};

/// A file that lives in memory only, named by a path, for the images.
struct MemoryFile {
  int fd = memfd_create("image", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  ~MemoryFile() { close(fd); }
  off_t size() const { return lseek(fd, 0, SEEK_END); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile image;
  if (image.fd < 0) std::abort();
  const std::string source(reinterpret_cast<const char*>(data), size);
  for (DeviceType type : deviceTypes) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
    config.useFamilyLayout();
    // Small limits keep one input within a fraction of a second (see CompilerFuzz.cpp).
    config.unrollLimit = 64;
    config.limits.work = 100000;
    config.limits.sampleMemory = 16 << 20;
    config.limits.textBytes = 1 << 20;
    config.limits.heldMemory = 32 << 20;
    config.waveCacheSize = 0;
    config.timingAnalysis = true;
    CompileDriver driver(config);
    try {
      driver.compileString(source);
      driver.writeElf(image.path);
      if (image.size() <= 0) std::abort();
    } catch (const vexal::QVAWGCompilerException&) {
      // the driver's only way to fail; its details are in the messages
    }
    for (const auto& message : driver.compiler().getMessages())
      if (message.text.empty()) std::abort();
  }
  return 0;
}
