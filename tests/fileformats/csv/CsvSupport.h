// Test helper: saving trees with the CSV saver into a temporary folder and reading the files back.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/support/TestNodes.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/TempDirectory.h"

namespace vexal::testing {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A node of one chunk holding `samples`; `streaming` is the node's streaming flag.
template <typename T>
std::shared_ptr<qvData<T>> chunkNode(std::vector<T> samples, bool marked = false, bool streaming = true) {
  auto node = std::make_shared<qvData<T>>(streaming);
  node->setMultiChunk(marked);
  node->growBy(1);
  node->chunks().back()->samples = std::move(samples);
  return node;
}

/// A tree of one node.
inline CoreNodeTree treeOf(const std::string& path, std::shared_ptr<qvNode> node) {
  CoreNodeTree tree;
  tree.emplace(path, std::move(node));
  return tree;
}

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

/// Bytes of values of any trivially copyable type, as a vector's data.
template <typename E>
std::vector<uint8_t> bytesOf(std::initializer_list<E> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(E));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

/// Saves trees with one CSV saver into <temp>/data_NNN.
class CsvSaveTest : public ::testing::Test {
 protected:
  TempDirectory dir;

  std::filesystem::path folder(uint64_t index = 0) const {
    char name[32];
    std::snprintf(name, sizeof name, "data_%03llu", static_cast<unsigned long long>(index));
    return dir.path() / name;
  }
  std::string read(const std::string& name, uint64_t index = 0) const { return readFile(folder(index) / name); }
  bool exists(const std::string& name, uint64_t index = 0) const {
    return std::filesystem::exists(folder(index) / name);
  }

  /// One save and its finalisation through a new saver; the saver's result.
  uint64_t save(const CoreNodeTree& tree, const std::string& separator = ";", uint64_t chunkOffset = 0,
                uint64_t directoryIndex = 0) {
    CSVInterfaceWrapper saver(dir.path().string(), "data", directoryIndex, chunkOffset, separator, false);
    const uint64_t chunks = saver.save(tree, "C");
    saver.finalize();
    return chunks;
  }
};

}  // namespace vexal::testing
