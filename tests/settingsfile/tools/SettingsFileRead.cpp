// Test program: reads a settings file as the device settings module loads it and prints how many
// device elements it holds, or the reader's error, so that the time and memory of a read can be
// measured from outside (tests/support/file_reading_memory.py).
// usage: settings_read_tool <file.xml>
#include <cstdio>
#include <exception>

#include "settingsfile/SettingsDocument.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file.xml>\n", argv[0]);
    return 2;
  }
  try {
    const vexal::SettingsTree document = vexal::readSettingsXml(argv[1]);
    const auto settings = document.get_child_optional("settings");
    std::printf("read: %zu device elements\n", settings ? settings->count("deviceSettings") : 0);
    return 0;
  } catch (const std::exception& e) {
    std::printf("refused: %s\n", e.what());
    return 1;
  }
}
