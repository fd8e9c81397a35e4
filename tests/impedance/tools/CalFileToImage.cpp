// Test program: reads a user compensation file as the impedance module loads it and writes the binary
// calibration image it makes, so that an independent reader can check the image (and the time and
// memory of a read can be measured, tests/support/file_reading_memory.py).
// usage: calib_image_tool <file.cal> <device> <image.bin>
#include <cstdio>
#include <exception>
#include <fstream>
#include <vector>

#include "impedance/UserCompensationFile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file.cal> <device> <image.bin>\n", argv[0]);
    return 2;
  }
  try {
    const vexal::UserCompensationRead read = vexal::readUserCompensationFile(argv[1], argv[2]);
    if (read.outcome != vexal::UserCompensationRead::Outcome::read) {
      std::fprintf(stderr, "%s\n",
                   read.outcome == vexal::UserCompensationRead::Outcome::cannotOpen ? "cannot open"
                                                                                    : read.reason.c_str());
      return 1;
    }
    const std::vector<uint8_t>& image = read.compensation.image;
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
