// Test helper: listing written files, and one-chunk nodes and trees for the file-format tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/support/TestNodes.h"
#include "nodes/qvData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/TempDirectory.h"

namespace vexal::testing {

/// The names in a folder, sorted; none for a folder that does not exist.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A node of one chunk holding `samples`; `streaming` is the node's streaming flag.
template <typename T>
std::shared_ptr<qvData<T>> chunkNode(std::vector<T> samples, bool marked = false, bool streaming = true) {
  auto node = std::make_shared<qvData<T>>(streaming);
  node->setMultiChunk(marked);
  node->growBy(1);
  node->chunks().back()->samples.assign(samples.begin(), samples.end());
  return node;
}

/// A tree of one node.
inline CoreNodeTree treeOf(const std::string& path, std::shared_ptr<qvNode> node) {
  CoreNodeTree tree;
  tree.emplace(path, std::move(node));
  return tree;
}

/// Bytes of values of any trivially copyable type, as a vector's data.
template <typename E>
std::vector<uint8_t> bytesOf(std::initializer_list<E> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(E));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

}  // namespace vexal::testing
