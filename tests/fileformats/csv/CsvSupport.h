// Test helper: saving trees with the CSV saver into a temporary folder, and the parts of structure.xml.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/support/TestFiles.h"
#include "support/TempDirectory.h"

namespace vexal::testing {

/// The date of structure.xml's header made a fixed text, once its form is checked.
inline std::string withoutDate(const std::string& xml) {
  static const std::regex date("<date>[0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}</date>");
  EXPECT_TRUE(std::regex_search(xml, date)) << xml;
  return std::regex_replace(xml, date, "<date>DATE</date>");
}

/// The header of every structure.xml, with the date made fixed.
inline std::string structureHeader() {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<root>\n"
         "  <header>\n"
         "    <version>1</version>\n"
         "    <date>DATE</date>\n"
         "    <sessionID>sessionID</sessionID>\n"
         "    <author>Tessaline AG</author>\n"
         "    <description>Quorvel Data Structure</description>\n"
         "  </header>\n";
}

/// Saves trees with one CSV saver into <temp>/data_NNN.
class CsvSaveTest : public ::testing::Test {
 protected:
  TempDirectory dir_;

  std::filesystem::path folder(uint64_t index = 0) const {
    char name[32];
    std::snprintf(name, sizeof name, "data_%03llu", static_cast<unsigned long long>(index));
    return dir_.path() / name;
  }
  std::string read(const std::string& name, uint64_t index = 0) const { return readFile(folder(index) / name); }
  bool exists(const std::string& name, uint64_t index = 0) const {
    return std::filesystem::exists(folder(index) / name);
  }

  /// One save and its finalisation through a new saver; the saver's result.
  uint64_t save(const CoreNodeTree& tree, const std::string& separator = ";", uint64_t chunkOffset = 0,
                uint64_t directoryIndex = 0) {
    CSVInterfaceWrapper saver(dir_.path().string(), "data", directoryIndex, chunkOffset, separator, false);
    const uint64_t chunks = saver.save(tree, "C");
    saver.finalize();
    return chunks;
  }
};

}  // namespace vexal::testing
