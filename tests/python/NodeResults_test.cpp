// Nodes into Python values (last chunk or one value per chunk), single events, get lists, and the flat
// and nested results of many nodes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "nodes/qvNodeNone.h"
#include "nodes/tree/CoreNodeTree.h"
#include "nodes/tree/PathToBranch.h"
#include "python/NodeTreeToPython.h"
#include "python/PythonVisitor.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;

CoreDouble stamped(uint64_t timestamp, double value) { return CoreDouble(timestamp, value); }

// With false as the second argument the timestamps are left out, so a node prints as a bare array
// such as array([2.]) and not as a dict of 'timestamp' and 'value'.
std::shared_ptr<qvNode> doubleNode(const std::string& path, double value) {
  return nodeWithChunks<CoreDouble>({{stamped(1, value)}}, false, nullptr, path);
}

class NodeResults : public PythonTest {};

TEST_F(NodeResults, PolledNodeGivesItsLastChunkModuleResultOneValuePerChunk) {
  // Three chunks of one, one and two samples: the last differs in length, so the output shows
  // which chunk was used.
  auto node = nodeWithChunks<CoreDouble>({{stamped(1, 1.0)}, {stamped(2, 2.0)}, {stamped(3, 3.0), stamped(4, 4.0)}});
  EXPECT_EQ(reprOf(nodeToPython(*node, false)), "{'timestamp': array([3, 4], dtype=uint64), 'value': array([3., 4.])}");
  // The same node, now marked as a module result: the list has three entries, the first with the
  // value 1 and the last with 3 and 4, where the poll gave the last chunk alone.
  node->setMultiChunk(true);
  py::object perChunk = nodeToPython(*node, false);
  ASSERT_EQ(typeOf(perChunk), "list");
  ASSERT_EQ(py::len(perChunk), 3u);
  EXPECT_EQ(reprOf(py::list(perChunk)[0]["value"]), "array([1.])");
  EXPECT_EQ(reprOf(py::list(perChunk)[2]["value"]), "array([3., 4.])");

  // One chunk that holds no samples. It still counts as a chunk, so the list has one entry whose
  // fields are arrays of length 0, unlike a node with no chunk at all, which gives an empty list.
  auto single = nodeWithChunks<CoreDemodSample>({{}});
  single->setMultiChunk(true);
  py::list one = nodeToPython(*single, false);
  ASSERT_EQ(py::len(one), 1u);
  EXPECT_EQ(shapeOf(one[0]["x"]), (std::vector<int64_t>{0}));
}

TEST_F(NodeResults, NodeWithoutDataGivesAnEmptyList) {
  EXPECT_EQ(reprOf(nodeToPython(*nodeWithChunks<CoreDemodSample>({}), false)), "[]");
  auto none = std::make_shared<qvNodeNone>(false);
  EXPECT_EQ(reprOf(nodeToPython(*none, true)), "[]");
  // An event without data is an empty dict and not an empty list, because events are dicts from
  // path to value.
  EXPECT_EQ(reprOf(pollEventToPython(*nodeWithChunks<CoreDemodSample>({}), false)), "{}");
  EXPECT_EQ(reprOf(pollEventToPython(*doubleNode("/dev1/x", 2.0), false)), "{'/dev1/x': array([2.])}");
}

TEST_F(NodeResults, DebugChangesOnlyVectorValues) {
  auto vector = std::make_shared<qvData<CoreVectorData>>(true);
  auto chunk = std::make_shared<qvDataChunk<CoreVectorData>>();
  chunk->samples.emplace_back(std::vector<double>{1.0});
  vector->chunks().push_back(chunk);
  // Vector nodes become a list with one dict per vector, hence the [0] before the keys are read.
  EXPECT_EQ(keysOf(py::list(nodeToPython(*vector, false))[0]),
            (std::vector<std::string>{"timestamp", "flags", "vector"}));
  // Debug appends the two raw header entries after the usual three, so the usual keys keep their
  // places.
  EXPECT_EQ(keysOf(py::list(nodeToPython(*vector, true))[0]),
            (std::vector<std::string>{"timestamp", "flags", "vector", "rawheader", "rawheaderversion"}));
  // A demodulator node must print the same with and without debug.
  auto demod = nodeWithChunks<CoreDemodSample>({{CoreDemodSample{}}});
  EXPECT_EQ(reprOf(nodeToPython(*demod, true)), reprOf(nodeToPython(*demod, false)));
}

TEST_F(NodeResults, GetListKeepsTheSessionsOrder) {
  std::vector<std::unique_ptr<qvNode>> nodes;
  // The paths are out of alphabetical order on purpose: a sorted result would put /dev1/a first
  // and fail the comparison.
  for (const char* path : {"/dev1/z", "/dev1/a"}) {
    auto node = std::make_unique<qvData<CoreInteger>>(false);
    node->chunks().push_back(std::make_shared<qvDataChunk<CoreInteger>>());
    node->chunks().back()->samples.emplace_back(int64_t{7});
    node->setPath(path);
    nodes.push_back(std::move(node));
  }
  // The result is a list of [path, value] pairs, so order and repeated paths can be kept, which a
  // dict could not do for the latter.
  EXPECT_EQ(reprOf(getListToPython(nodes, false)), "[['/dev1/z', array([7])], ['/dev1/a', array([7])]]");
}

TEST_F(NodeResults, FlatTreeResultIsSortedByPath) {
  CoreNodeTree tree;
  // An empty tree gives an empty dict in both forms.
  EXPECT_EQ(reprOf(nodeTreeToPython(tree, true, false)), "{}");
  EXPECT_EQ(reprOf(nodeTreeToPython(tree, false, false)), "{}");
  // Inserted with demods first; the result lists auxins first, so the order comes from the paths
  // and not from the insertion.
  tree.emplace("/dev1/demods/0/sample", doubleNode("/dev1/demods/0/sample", 1.0));
  tree.emplace("/dev1/auxins/0/sample", doubleNode("/dev1/auxins/0/sample", 2.0));
  EXPECT_EQ(keysOf(nodeTreeToPython(tree, true, false)),
            (std::vector<std::string>{"/dev1/auxins/0/sample", "/dev1/demods/0/sample"}));
  // A path that is no UTF-8 is a key with its odd bytes escaped, in the order of the paths' bytes.
  tree.emplace("/dev1/\xff", doubleNode("/dev1/\xff", 3.0));
  // The last key holds a backslash, x, f and f as four characters. It stands last because the byte
  // 0xff is greater than the 'a' and 'd' that begin the other names after /dev1/.
  EXPECT_EQ(keysOf(nodeTreeToPython(tree, true, false)),
            (std::vector<std::string>{"/dev1/auxins/0/sample", "/dev1/demods/0/sample", "/dev1/\\xff"}));
}

TEST_F(NodeResults, NestedTreeResultFollowsThePathElements) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    const char* expected;
  };
  // Each node's value is its position in `paths`, so the output tells which path ended where. In
  // "byte order", /d/10 is second and prints as 1; it comes before /d/2 because '1' is less than
  // '2', and 'Z' comes before 'a'.
  const Case cases[] = {
      {"one node", {"/dev1/demods/0/sample"}, "{'dev1': {'demods': {'0': {'sample': array([0.])}}}}"},
      {"shared levels",
       {"/dev1/demods/0/sample", "/dev1/demods/1/sample"},
       "{'dev1': {'demods': {'0': {'sample': array([0.])}, '1': {'sample': array([1.])}}}}"},
      {"byte order",
       {"/d/2", "/d/10", "/d/a", "/d/Z"},
       "{'d': {'10': array([1.]), '2': array([0.]), 'Z': array([3.]), 'a': array([2.])}}"},
      {"data above a node is dropped", {"/a/b", "/a/b/c"}, "{'a': {'b': {'c': array([1.])}}}"},
      {"dots stay", {"/dev1/a.b"}, "{'dev1': {'a.b': array([0.])}}"},
      {"root alone gives the value itself", {"/"}, "array([0.])"},
      {"root beside others is dropped", {"", "/x"}, "{'x': array([1.])}"},
  };
  for (const Case& c : cases) {
    // A new tree per case, so that no path of an earlier case adds a branch to a later one.
    CoreNodeTree tree;
    for (std::size_t i = 0; i < c.paths.size(); ++i)
      tree.emplace(c.paths[i], doubleNode(c.paths[i], static_cast<double>(i)));
    EXPECT_EQ(reprOf(nodeTreeToPython(tree, false, false)), c.expected) << c.name;
  }
}

TEST_F(NodeResults, NestedResultOfTreesAndOfGets) {
  // /a/b has data and is also the branch that leads to /a/b/c, so its value 1 gives way to the
  // branch. /a/e has no chunks and becomes an empty dict in the nested form, where nodeToPython
  // alone gives an empty list.
  CoreNodeTree tree;
  tree.emplace("/a/b", doubleNode("/a/b", 1.0));
  tree.emplace("/a/b/c", doubleNode("/a/b/c", 2.0));
  tree.emplace("/a/e", nodeWithChunks<CoreDouble>({}, false, nullptr, "/a/e"));
  EXPECT_EQ(reprOf(nodeTreeToPython(tree, false, false)), "{'a': {'b': {'c': array([2.])}, 'e': {}}}");

  // The same path twice: the later node wins.
  std::vector<std::unique_ptr<qvNode>> nodes;
  // Both nodes get the path /dev1/x, with the values 1 and then 2; the result holds 2.
  for (double value : {1.0, 2.0}) {
    auto node = std::make_unique<qvData<CoreDouble>>(false, stamped(1, value));
    node->setPath("/dev1/x");
    nodes.push_back(std::move(node));
  }
  EXPECT_EQ(reprOf(nodeListToPython(std::move(nodes), false, false)), "{'dev1': {'x': array([2.])}}");
}

TEST_F(NodeResults, FlatGetIsAnOrderedDictInTheSessionsOrder) {
  std::vector<std::unique_ptr<qvNode>> nodes;
  // z, a, m is neither rising nor falling, so no kind of sorting could pass for the session's
  // order.
  for (const char* path : {"/dev1/z", "/dev1/a", "/dev1/m"}) {
    auto node = std::make_unique<qvData<CoreDouble>>(false, stamped(1, 1.0));
    node->setPath(path);
    nodes.push_back(std::move(node));
  }
  // A list of nodes keeps its order when flat, whereas the flat result of a tree is sorted by
  // path.
  py::object result = nodeListToPython(std::move(nodes), true, false);
  EXPECT_EQ(typeOf(result), "OrderedDict");
  EXPECT_EQ(keysOf(result), (std::vector<std::string>{"/dev1/z", "/dev1/a", "/dev1/m"}));
}

// The binding keeps every path element a name; the MAT saver's reading of numbers is the other option.
TEST_F(NodeResults, PathToBranchWithAndWithoutIndices) {
  using Steps = std::vector<std::pair<std::string, uint64_t>>;
  // `indices` turns numeric path elements into indices, and `dots` replaces dots in names by
  // underscores. The steps are copied into pairs so that they can be compared.
  const auto steps = [](const std::string& path, bool indices, bool dots) {
    Steps result;
    for (const auto& step : pathToBranch<std::shared_ptr<qvNode>>(path, indices, dots))
      result.emplace_back(step.key, step.index);
    return result;
  };
  // Without indices the element "0" stays a name and each step has the index 0.
  EXPECT_EQ(steps("/dev1234/demods/0/sample", false, false),
            (Steps{{"dev1234", 0}, {"demods", 0}, {"0", 0}, {"sample", 0}}));
  // 4294967296 is 2^32; as a name it is plain text and no range applies to it.
  EXPECT_EQ(steps("/a.b/4294967296", false, false), (Steps{{"a.b", 0}, {"4294967296", 0}}));
  // With indices a number is no step of its own: the 1 goes to the name after it and gives b the
  // index 1.
  EXPECT_EQ(steps("/a/1/b", true, true), (Steps{{"a", 0}, {"b", 1}}));
  // A number at the end has no name after it, so a step called "value" is added to carry the index
  // 2.
  EXPECT_EQ(steps("/a/2", true, true), (Steps{{"a", 0}, {"value", 2}}));
  // Of two numbers in a row the later one counts: b gets 2, and the 1 is lost.
  EXPECT_EQ(steps("/a/1/2/b", true, true), (Steps{{"a", 0}, {"b", 2}}));
  EXPECT_EQ(steps("/x.y/z", true, true), (Steps{{"x_y", 0}, {"z", 0}}));
  // The same number that was fine as a name is out of range as an index, although the index is
  // returned in 64 bits.
  EXPECT_THROW(steps("/a/4294967296", true, true), std::out_of_range);
}

}  // namespace
}  // namespace vexal::testing
