// Node containers: fields, constructors, origin check, visitor reach and qvNodeNone answers.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/NodeErrors.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/support/EventBuilder.h"
#include "nodes/support/OpVisitor.h"

namespace vexal {
namespace {

using testing::visitedOp;

// Checks what node containers have in common: the visitor operation each element type reaches, the
// constructors, the origin check and what copies share, and then the answers of qvNodeNone.
// Refusals run through this helper, which demands an exception with exactly the given text and the
// general error code, so wording and punctuation are part of what is tested. The visitor table
// stores functions that make nodes, and a fresh node is built for each case. The null node either
// ignores a call, answers with a default or throws, and its test goes through these groups in
// turn.
template <typename Call>
void expectMessage(Call call, const std::string& message) {
  try {
    call();
    FAIL() << "no exception, expected: " << message;
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()), message);
    EXPECT_EQ(e.errorCode(), QV_ERROR_GENERAL);
  }
}

// The case holds a function instead of a node because GoogleTest copies its parameters and a
// unique_ptr cannot be copied.
struct VisitCase {
  // This also becomes the suffix of the test name, so it must be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::function<std::unique_ptr<qvNode>()> make;
  int op;
};

void PrintTo(const VisitCase& c, std::ostream* os) { *os << c.name; }

// Turns an element type into a table row. The type survives just inside the lambda, which hands
// out the container as a qvNode.
template <typename T>
VisitCase containerCase(const char* name, int op) {
  return {name, [] { return std::make_unique<qvData<T>>(true); }, op};
}

class Visitor : public ::testing::TestWithParam<VisitCase> {};

TEST_P(Visitor, ReachesTheOperationOfTheContainer) { EXPECT_EQ(visitedOp(*GetParam().make()), GetParam().op); }

// The numbers are those reported by the OpVisitor helper. Vector and Waveform share operation 6,
// so the visitor cannot tell these two apart, while std::string and CoreString have separate
// operations.
INSTANTIATE_TEST_SUITE_P(
    Table, Visitor,
    ::testing::Values(containerCase<FenwyDemodulatorVectorData>("FenwyDemod", 0),
                      containerCase<FenwyScopeVectorData>("FenwyScope", 1),
                      containerCase<FenwyResultLoggerVectorData>("FenwyLogger", 2),
                      containerCase<CoreTriggerSample>("Trigger", 3), containerCase<CoreCounterSample>("Counter", 4),
                      containerCase<CoreImpedanceSample>("Impedance", 5), containerCase<CoreVectorData>("Vector", 6),
                      containerCase<FenwyWaveformVectorData>("Waveform", 6),
                      containerCase<CoreAsyncReply>("AsyncReply", 7), containerCase<CoreAdvisorWave>("Advisor", 8),
                      containerCase<CoreSpectrumWave>("Spectrum", 9), containerCase<CoreSweeperWave>("Sweeper", 10),
                      containerCase<CoreTreeChange>("TreeChange", 11), containerCase<CoreScopeWave>("Scope", 12),
                      containerCase<CorePwaWave>("Pwa", 13), containerCase<CoreComplex>("Complex", 14),
                      containerCase<CoreDouble>("Double", 15), containerCase<CoreDioSample>("Dio", 16),
                      containerCase<CoreAuxInSample>("AuxIn", 17), containerCase<CoreDemodSample>("Demod", 18),
                      containerCase<CoreInteger>("Integer", 20), containerCase<std::string>("String", 21),
                      containerCase<CoreString>("CoreString", 22),
                      VisitCase{"None", [] { return std::make_unique<qvNodeNone>(false); }, 23}),
    [](const ::testing::TestParamInfo<VisitCase>& info) { return std::string(info.param.name); });

TEST(NodeContainer, NewNodeDefaultsAndConstructors) {
  qvData<CoreDouble> empty(true);
  EXPECT_EQ(empty.timeBase(), 4.761904761904762e-09);
  EXPECT_TRUE(empty.path().empty());
  EXPECT_FALSE(empty.multiChunk() || empty.equisampled());
  EXPECT_TRUE(empty.streaming());
  EXPECT_EQ(empty.chunkCount(), 0u);

  qvDataChunk<CoreDouble> chunk;
  chunk.samples.push_back(CoreDouble(3, 1.0));
  qvData<CoreDouble> oneChunk(false, chunk);
  EXPECT_EQ(oneChunk.chunkCount(), 1u);
  // The node copies the chunk and its samples but gives the copy a header of its own, so later
  // changes to the caller's header do not reach the node.
  EXPECT_NE(oneChunk.chunks().front()->header, chunk.header);
  EXPECT_EQ(oneChunk.chunks().front()->samples.size(), 1u);

  qvData<std::string> oneSample(false, std::string("abc"));
  EXPECT_EQ(oneSample.chunkCount(), 1u);
  // The value comes from the chunk that the constructor made for the sample. The stored last value
  // is not filled, as the next check shows.
  EXPECT_EQ(oneSample.lastValue(), "abc");
  EXPECT_TRUE(oneSample.storedLastValue().empty());
}

TEST(NodeContainer, PathIsStoredInLowerCaseAndChecksOrigins) {
  qvData<CoreDemodSample> node(true);
  // As long as the node has no path, an empty or arbitrary origin is accepted. The bare calls are
  // checks in themselves, since an exception would fail the test.
  node.checkAppendOrigin("");
  node.checkAppendOrigin("/anything");
  node.setPath("/DEV1/Demods/0/Sample");
  EXPECT_EQ(node.path(), "/dev1/demods/0/sample");
  node.checkAppendOrigin("/dev1/demods/0/sample");
  // Upper and lower case do not matter in the origin either, although the stored path is in lower
  // case.
  node.checkAppendOrigin("/DEV1/Demods/0/Sample");
  // Once a path is set, an empty origin is refused with a message of its own.
  expectMessage([&] { node.checkAppendOrigin(""); },
                "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin.");
  expectMessage([&] { node.checkAppendOrigin("/dev2/demods/0/sample"); },
                "Attempting to append data from node `/dev2/demods/0/sample' to node '/dev1/demods/0/sample'.");
  // The origin is one character short, which shows that a matching beginning is not enough.
  expectMessage([&] { node.checkAppendOrigin("/dev1/demods/0/sampl"); },
                "Attempting to append data from node `/dev1/demods/0/sampl' to node '/dev1/demods/0/sample'.");
}

TEST(NodeContainer, BareValuesAreRefused) {
  qvData<CoreDouble> node(false);
  // The chunk makes sure that the refusals below come from the bare values and not from a missing
  // last chunk.
  node.resizeChunks(1);
  expectMessage([&] { node.push_back(1.0); }, "Illegal mixing of types.");
  // The explicit types select the overload for each kind of number.
  expectMessage([&] { node.push_back(uint64_t{1}); }, "Illegal mixing of types.");
  expectMessage([&] { node.push_back(int64_t{1}); }, "Illegal mixing of types.");
  expectMessage([&] { node.push_back(uint8_t{1}); }, "Illegal mixing of types.");
  qvNodeNone none(false);
  expectMessage([&] { none.push_back(1.0); }, "Illegal mixing of types.");
  // The refused values must not have added a chunk.
  EXPECT_EQ(node.chunkCount(), 1u);
}

TEST(NodeContainer, CopiesShareChunksButNotTheLastValue) {
  qvData<CoreDouble> node(true);
  node.resizeChunks(1);
  qvData<CoreDouble> copy(node);
  // The sample is added after the copy was made and still appears in it, because both nodes point
  // to the same chunk.
  node.chunks().back()->samples.push_back(CoreDouble(1, 5.0));
  node.storedLastValue() = CoreDouble(2, 6.0);
  ASSERT_EQ(copy.chunks().back()->samples.size(), 1u);
  EXPECT_EQ(copy.lastValue().value, 5.0);
  // The stored last value belongs to each node separately, so the 6.0 set after copying does not
  // reach the copy.
  EXPECT_TRUE(std::isnan(copy.storedLastValue().value));
}

TEST(NodeContainer, AppendingToTheNullNodeIsRefused) {
  // Value type 32 is the one the factory turns into a double node, so the event is of a known type
  // and the refusal is due to the null node.
  testing::EventBuilder event(32);
  qvNodeNone none(true);
  expectMessage([&] { none.appendData(event.payload()); }, "Cannot assign data to qvNode.");
}

TEST(NodeContainer, IllegalIndexText) {
  expectMessage([] { throwExceptionIllegalIndex(12); }, "Illegal signal index 12.");
  expectMessage([] { throwLastDataChunkNotFound(); }, "Accessing last data chunk on empty data.");
}

TEST(NodeNone, AnswersOfTheNullNode) {
  qvNodeNone none(true);
  none.setPath("/dev1/x");
  none.setTimeBase(1e-3);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.allChunksEmpty());
  EXPECT_EQ(none.chunkCount(), 0u);
  // Resizing is accepted and ignored, while growBy further down throws.
  none.resizeChunks(5);
  EXPECT_EQ(none.chunkCount(), 0u);
  // These setters must return without an exception even though there is nowhere to keep the
  // values.
  none.setThrowOnLoss(true);
  none.setDetectLoss(true);
  none.setFillHoles(true);
  none.setLastTimestamp(3);
  none.setLastChunkTimestamp(3);
  EXPECT_EQ(none.lastChunkMinDelta(), 0u);
  EXPECT_EQ(none.lastChunkTimestamp(), 0u);
  EXPECT_TRUE(std::isnan(none.lastValueAsDouble()));
  // Index 7 is answered with a default header, where qvData would report it as out of range.
  EXPECT_EQ(none.chunkHeaderAt(7)->flags, 0u);
  // Two calls give two different headers, so anything written into one of them is not seen by the
  // next call.
  EXPECT_NE(none.lastChunkHeader(), none.lastChunkHeader());

  const std::string noChunks = "qvNodeNone does not contain data chunks.";
  auto target = std::make_shared<qvData<CoreDouble>>(false);
  expectMessage([&] { none.growBy(1); }, "qvNodeNone cannot grow.");
  expectMessage([&] { none.setLastChunkHeader(std::make_shared<ChunkHeader>()); }, noChunks);
  expectMessage([&] { none.setLastContinuousTime(ContinuousTime()); }, noChunks);
  // Even a count of zero is refused, unlike a copy from a qvData node without chunks.
  expectMessage([&] { none.copyTo(*target, 0); }, noChunks);
  expectMessage([&] { none.copySelectedTo(*target, 0); }, noChunks);
  expectMessage([&] { none.removeEmptyChunks(); }, noChunks);
  expectMessage([&] { none.removeUnfinishedChunks(); }, noChunks);
  expectMessage([&] { none.removeChunk(0); }, noChunks);
  expectMessage([&] { none.makeDataChunk(target.get(), 0, 1, 0, false); }, noChunks);
  // The calls that were handed this node as target or source must have left it unchanged.
  EXPECT_EQ(target->chunkCount(), 0u);

  const auto clone = none.cloneEmpty();
  EXPECT_EQ(visitedOp(*clone), 23);
  // Cloning keeps the streaming flag and the time base and drops the path.
  EXPECT_TRUE(clone->streaming());
  EXPECT_EQ(clone->timeBase(), 1e-3);
  EXPECT_TRUE(clone->path().empty());
  EXPECT_EQ(visitedOp(*none.cloneFromLastChunk()), 23);
  const auto extracted = none.extractFrom(0);
  EXPECT_EQ(visitedOp(*extracted), 23);
  // Extracting does not clone the node: the result is a new null node without streaming and with
  // the default time base instead of 1e-3.
  EXPECT_FALSE(extracted->streaming());
  EXPECT_EQ(extracted->timeBase(), 4.761904761904762e-09);
}

}  // namespace
}  // namespace vexal
