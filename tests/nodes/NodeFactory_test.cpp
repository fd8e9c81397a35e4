// The factory: the container, streaming flag and first chunk for every value type.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/NodeFactory.h"
#include "nodes/qvData.h"
#include "nodes/support/EventBuilder.h"
#include "nodes/support/OpVisitor.h"

namespace vexal {
namespace {

using testing::visitedOp;

// Checks which container the factory makes for a value type and API level, and whether the node is
// streaming. makeNode delivers a node with one chunk that has no samples yet, and makeEmptyNode
// the same kind of node without a chunk. Containers are recognised by the visitor operation they
// reach. Several value types lead to the same container and differ in the streaming flag, as 1 and
// 32 do for doubles. Numbers without a container end in an exception that names them.
struct FactoryCase {
  uint32_t valueType;
  int level;
  int visitorOp;
  bool streaming;
  // Types 67 and 69 both reach operation 6, so a separate flag is needed to tell the waveform node
  // from the plain vector node. Rows that omit it expect a node that is not a waveform node.
  bool waveformNode = false;
};

void PrintTo(const FactoryCase& c, std::ostream* os) { *os << "type " << c.valueType << " level " << c.level; }

class Factory : public ::testing::TestWithParam<FactoryCase> {};

TEST_P(Factory, MakesTheContainerOfTheValueType) {
  const FactoryCase& c = GetParam();
  const auto node = makeNode(static_cast<QVValueType_enum>(c.valueType), static_cast<QVAPIVersion_enum>(c.level));
  EXPECT_EQ(visitedOp(*node), c.visitorOp);
  EXPECT_EQ(node->streaming(), c.streaming);
  EXPECT_EQ(node->chunkCount(), 1u);
  // The prepared chunk makes the node count as not empty even though it holds no sample.
  EXPECT_FALSE(node->empty());
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_TRUE(node->path().empty());
  EXPECT_EQ(node->timeBase(), 4.761904761904762e-09);
  EXPECT_FALSE(node->multiChunk());
  EXPECT_FALSE(node->equisampled());
  // The comparison works both ways: type 69 must give the waveform node, and the other rows must
  // not.
  EXPECT_EQ(dynamic_cast<qvData<FenwyWaveformVectorData>*>(node.get()) != nullptr, c.waveformNode);

  const auto empty = makeEmptyNode(static_cast<QVValueType_enum>(c.valueType), static_cast<QVAPIVersion_enum>(c.level));
  EXPECT_EQ(empty->chunkCount(), 0u);
  EXPECT_EQ(visitedOp(*empty), c.visitorOp);
}

// Type 38 is the one listed with several levels: 1 and 5 give the std::string node with operation
// 21, 6 and 7 the CoreString node with operation 22.
INSTANTIATE_TEST_SUITE_P(
    Table, Factory,
    ::testing::Values(FactoryCase{1, 6, 15, false}, FactoryCase{2, 6, 20, false}, FactoryCase{3, 6, 18, true},
                      FactoryCase{4, 6, 12, false}, FactoryCase{5, 6, 17, true}, FactoryCase{6, 6, 16, true},
                      FactoryCase{7, 6, 21, false}, FactoryCase{8, 6, 13, true}, FactoryCase{16, 6, 11, false},
                      FactoryCase{32, 6, 15, true}, FactoryCase{33, 6, 20, true}, FactoryCase{34, 6, 14, true},
                      FactoryCase{35, 6, 12, true}, FactoryCase{36, 6, 12, true}, FactoryCase{38, 5, 21, true},
                      FactoryCase{38, 1, 21, true}, FactoryCase{38, 6, 22, true}, FactoryCase{38, 7, 22, true},
                      FactoryCase{46, 6, 4, true}, FactoryCase{47, 6, 3, true}, FactoryCase{48, 6, 11, true},
                      FactoryCase{50, 6, 7, true}, FactoryCase{67, 6, 6, true}, FactoryCase{68, 6, 5, true},
                      FactoryCase{69, 6, 6, true, true}, FactoryCase{70, 6, 2, true}, FactoryCase{71, 6, 1, true},
                      FactoryCase{72, 6, 0, true}));

// The value types of events come from the data server, beyond the range of the enumeration too.
TEST(Factory, UnknownTypesAreRefused) {
  // The numbers cover zero, gaps such as 9 and 37 between accepted types, 73 just above the
  // highest type in the table, and values far beyond it.
  for (uint32_t type : {0u, 9u, 37u, 64u, 73u, 12867u, 0xFFFFFFFFu}) {
    try {
      testing::EventBuilder event(type);
      makeNode(event.event(), static_cast<QVAPIVersion_enum>(6));
      FAIL() << type;
    } catch (const QVException& e) {
      // The number is printed as unsigned, so 0xFFFFFFFF has to appear as 4294967295 and not as
      // -1.
      EXPECT_EQ(std::string(e.what()),
                "Unknown node type (" + std::to_string(type) + "). Consider to upgrade the Quorvel API.");
      EXPECT_EQ(e.errorCode(), 0x8000);
    }
  }
}

TEST(Factory, FromAnEventUsesItsValueType) {
  testing::EventBuilder event(34);
  // This overload reads the type from the event, so 34 must give the same streaming complex node
  // as in the table.
  const auto node = makeNode(event.event(), static_cast<QVAPIVersion_enum>(6));
  EXPECT_EQ(visitedOp(*node), 14);
  EXPECT_TRUE(node->streaming());
}

}  // namespace
}  // namespace vexal
