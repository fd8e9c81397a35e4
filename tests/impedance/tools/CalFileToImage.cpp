// Test program: reads a user compensation file as the impedance module loads it and writes the binary
// calibration image it makes, so that an independent reader can check the image.
// usage: calib_image_tool <file.cal> <device> <image.bin>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "impedance/UserCompensationFile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <file.cal> <device> <image.bin>\n", argv[0]);
    return 2;
  }
  try {
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const vexal::UserCompensation compensation = vexal::readUserCompensation(bytes, argv[2]);
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char*>(compensation.image.data()),
              static_cast<std::streamsize>(compensation.image.size()));
    return out ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
