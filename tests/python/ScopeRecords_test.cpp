// Scope shots in their full and plain records, and pulse-width analyser waves.
#include <gtest/gtest.h>

#include <numeric>

#include "foundation/Exceptions.h"
#include "nodes/support/LogLines.h"
#include "python/ChunkToPython.h"
#include "python/ScopeToPython.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;
using logging::Severity;

// Converts synthetic scope shots and pulse-width analyser waves to Python and checks keys, element
// types, shapes and copied samples. The shot helper fills the one store its format selects with 0,
// 1, 2 and so on, so a value in the result names the store position it came from. The store length
// is passed apart from the sample count, which lets tests make stores longer or shorter than the
// wave needs. Most tests call PyData directly, with true for the full record and false for the
// plain one; others pass whole chunks through chunkToPython.
CoreScopeWave shot(uint8_t format, uint32_t channels, uint32_t sampleCount, std::size_t storeLength) {
  CoreScopeWave w;
  w.sampleformat = format;
  w.enabledchannels = channels;
  w.samplecount = sampleCount;
  // Twice the sample count, so a wave sized by the total is told apart from one sized by the
  // count.
  w.totalsamples = 2 * sampleCount;
  w.timestamp = 11;
  w.triggertimestamp = 12;
  w.dt = 0.5;
  w.channelenable = {1, 1, 0, 0};
  w.channelinput = {3, 4, 0, 200};
  w.triggerenable = 1;
  w.triggerinput = 9;
  w.channelbwlimit = {1, 0, 0, 0};
  w.channelmath = {0, 2, 0, 0};
  w.channelscaling = {0.5f, 0.25f, 1.f, 1.f};
  w.channeloffset = {0.0, 0.1, 0.2, 0.3};
  w.sequencenumber = 13;
  w.segmentnumber = 14;
  w.blocknumber = 15;
  w.datatransfermode = 16;
  w.blockmarker = 17;
  const auto fill = [storeLength](auto& store) {
    store.resize(storeLength);
    std::iota(store.begin(), store.end(), 0);
  };
  // The low two bits select the element type; the other stores stay empty. A value of 3 lands in
  // the default branch too, which is harmless because the test that uses it expects the conversion
  // to throw.
  switch (format & 3) {
  case 0: fill(w.int16Samples); break;
  case 1: fill(w.int32Samples); break;
  default: fill(w.floatSamples); break;
  }
  return w;
}

class ScopeRecords : public PythonTest {};

TEST_F(ScopeRecords, FullRecordHasEveryKeyInOrder) {
  // PyData gets a plain pointer here. The shared pointer behind it is a temporary that lives until
  // the end of this statement, long enough for the conversion.
  py::dict d = PyData(shot(0, 2, 1000, 2000), true, gridHeader(0, 0).get());
  const std::vector<KeyType> expected = {
      {"header", "dict"},           {"wave", "int16"},         {"timestamp", "int"},
      {"triggertimestamp", "int"},  {"dt", "float"},           {"channelenable", "int8"},
      {"channelinput", "int8"},     {"triggerenable", "int"},  {"triggerinput", "int"},
      {"channelbwlimit", "int8"},   {"channelmath", "int8"},   {"channelscaling", "float32"},
      {"channeloffset", "float64"}, {"sequencenumber", "int"}, {"segmentnumber", "int"},
      {"blocknumber", "int"},       {"totalsamples", "int"},   {"datatransfermode", "int"},
      {"blockmarker", "int"},       {"flags", "int"},          {"sampleformat", "int"}};
  EXPECT_EQ(layoutOf(d), expected);
  EXPECT_EQ(shapeOf(d["wave"]), (std::vector<int64_t>{2, 1000}));
  // channelinput is published as int8, so the stored 200 reads as 200 - 256 = -56.
  EXPECT_EQ(reprOf(d["channelinput"]), "array([  3,   4,   0, -56], dtype=int8)");
  EXPECT_EQ(reprOf(d["channelscaling"]), "array([0.5 , 0.25, 1.  , 1.  ], dtype=float32)");
  EXPECT_EQ(reprOf(d["channeloffset"]), "array([0. , 0.1, 0.2, 0.3])");
  EXPECT_EQ(d["totalsamples"].cast<uint64_t>(), 2000u);
  EXPECT_EQ(d["triggerinput"].cast<int>(), 9);
  EXPECT_EQ(d["dt"].cast<double>(), 0.5);
}

TEST_F(ScopeRecords, SampleFormatPicksElementTypeAndLayout) {
  struct Case {
    uint8_t format;
    uint8_t flags;
    const char* dtype;
    std::vector<int64_t> shape;
  };
  // The low two bits of the format give the element type, and adding 4 turns channels x samples
  // into samples x channels. Flag 8 sizes the wave by the total samples, 2 * 10 = 20, instead of
  // the count.
  const Case cases[] = {{0, 0, "int16", {2, 10}}, {1, 0, "int32", {2, 10}}, {2, 0, "float32", {2, 10}},
                        {4, 0, "int16", {10, 2}}, {5, 0, "int32", {10, 2}}, {6, 0, "float32", {10, 2}},
                        {0, 8, "int16", {2, 20}}, {4, 8, "int16", {20, 2}}};
  for (const Case& c : cases) {
    // Forty values are enough for the largest case, two channels of 20 samples, so no case here
    // meets a short store.
    CoreScopeWave w = shot(c.format, 2, 10, 40);
    w.flags = c.flags;
    py::dict d = PyData(w, true, nullptr);
    EXPECT_EQ(typeOf(d["wave"]), c.dtype) << int(c.format);
    EXPECT_EQ(shapeOf(d["wave"]), c.shape) << int(c.format) << " flags " << int(c.flags);
  }
  // Samples are published as stored, without the channel scaling.
  EXPECT_EQ(valuesOf<double>(PyData(shot(6, 2, 3, 6), true, nullptr)["wave"]), (std::vector<double>{0, 1, 2, 3, 4, 5}));
}

TEST_F(ScopeRecords, PerChannelStoreCopiesTheStartOfEachChannelBlock) {
  // Each channel owns an equal part of the store, 1100 / 2 = 550 values, of which the first 500
  // are copied. The second channel therefore starts at 550, not at 500, and ends at 550 + 499 =
  // 1049.
  py::dict d = PyData(shot(0, 2, 500, 1100), true, nullptr);
  const auto values = valuesOf<int>(d["wave"]);
  ASSERT_EQ(values.size(), 1000u);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[499], 499);
  EXPECT_EQ(values[500], 550);
  EXPECT_EQ(values[999], 1049);
}

TEST_F(ScopeRecords, ShortStoreIsNeverReadPastItsEnd) {
  // Two channels of 10 samples need 20; the store holds 7. What exists is copied, the rest reads 0.
  EXPECT_EQ(valuesOf<int>(PyData(shot(4, 2, 10, 7), true, nullptr)["wave"]),
            (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Channel by channel, the six stored values split into blocks of three. Each row of five takes
  // its own three and ends in two zeros, so the second channel begins with 3 and does not slide
  // into the first one's gap.
  EXPECT_EQ(valuesOf<int>(PyData(shot(1, 2, 5, 6), true, nullptr)["wave"]),
            (std::vector<int>{0, 1, 2, 0, 0, 3, 4, 5, 0, 0}));
  // Flags bit 3 takes the total samples, larger than the store.
  CoreScopeWave w = shot(2, 1, 4, 4);
  w.flags = 8;
  // The total is 2 * 4 = 8 samples for one channel, while the store has four. The rest is 0 for
  // floats as well, unlike the NaN that fills the missing cells of sample records.
  EXPECT_EQ(valuesOf<double>(PyData(w, true, nullptr)["wave"]), (std::vector<double>{0, 1, 2, 3, 0, 0, 0, 0}));
}

TEST_F(ScopeRecords, NoEnabledChannelGivesAnEmptyWave) {
  // The store holds ten samples, yet none is copied. The sample axis keeps its length of 7, and
  // its position still follows the layout bit of the format.
  EXPECT_EQ(shapeOf(PyData(shot(0, 0, 7, 10), true, nullptr)["wave"]), (std::vector<int64_t>{0, 7}));
  EXPECT_EQ(shapeOf(PyData(shot(4, 0, 7, 10), true, nullptr)["wave"]), (std::vector<int64_t>{7, 0}));
}

TEST_F(ScopeRecords, UnknownSampleFormatLogsAndFails) {
  // 3 and 7 share the low bits that name no element type, once without and once with the layout
  // bit. Each round has its own LogLines, so exactly one error line is expected per format.
  for (uint8_t format : {3, 7}) {
    LogLines log;
    EXPECT_THROW(PyData(shot(format, 1, 4, 4), true, nullptr), QVException) << int(format);
    EXPECT_EQ(log.at(Severity::error), (std::vector<std::string>{"Unknown scope sample format in PyData."}));
  }
}

TEST_F(ScopeRecords, PlainRecordHoldsTheWholeInt16Store) {
  CoreScopeWave w = shot(5, 2, 3, 4);
  // Format 5 filled only the int32 store, so the int16 store is set by hand. The plain record
  // takes it whole and ignores the format, the channel count and the sample count.
  w.int16Samples = {5, -6, 7};
  py::dict d = PyData(w, false, gridHeader(2, 3, false).get());
  // The single values come from the first channel: bwlimit 1 and scopechannel 3 are the first
  // entries of their arrays, while triggerchannel 9 is the trigger input. The invalid header adds
  // no key, and its 2 x 3 grid does not shape the wave.
  EXPECT_EQ(reprOf(d), "{'wave': array([ 5, -6,  7], dtype=int16), 'bwlimit': 1, 'dt': 0.5, 'scopechannel': 3, "
                       "'triggerchannel': 9}");
  EXPECT_EQ(keysOf(PyData(w, false, gridHeader(0, 0).get()))[0], "header");
}

TEST_F(ScopeRecords, ChunkGivesOneRecordPerShotAndTheNodeChoosesTheForm) {
  // The shots differ in length, 2 and 3 samples. Each record keeps a wave shape of its own, which
  // one common array could not offer.
  auto chunk = chunkOf<CoreScopeWave>({shot(0, 1, 2, 2), shot(0, 1, 3, 3)}, gridHeader(0, 0));
  py::list full = chunkToPython(chunk, true, false);
  ASSERT_EQ(py::len(full), 2u);
  EXPECT_EQ(shapeOf(full[1]["wave"]), (std::vector<int64_t>{1, 3}));
  EXPECT_FALSE(full[0]["header"].is(full[1]["header"]));
  // The same chunk is converted a second time, now with false, which selects the plain form for
  // every shot.
  py::list plain = chunkToPython(chunk, false, false);
  EXPECT_EQ(keysOf(plain[0]),
            (std::vector<std::string>{"header", "wave", "bwlimit", "dt", "scopechannel", "triggerchannel"}));
}

TEST_F(ScopeRecords, PwaWaveHasItsBinsThenItsSettings) {
  CorePwaWave w;
  w.timestamp = 1;
  w.samplecount = 2;
  w.frequency = 3.5;
  w.inputselect = 4;
  w.oscselect = 5;
  w.harmonic = 6;
  w.type = 7;
  w.mode = 8;
  w.overflow = 1;
  w.commensurable = 0;
  // The bins are stored one after another but published as columns: the first four members become
  // the arrays binphase, x, y and countbin. The last two, 0 here, get no key.
  w.bins = {{0.1, 1.0, 2.0, 3, 0, 0}, {0.2, 4.0, 5.0, 6, 0, 0}};
  py::list records = chunkToPython(chunkOf<CorePwaWave>({w}, gridHeader(0, 0)), true, false);
  EXPECT_EQ(layoutOf(records[0]), (std::vector<KeyType>{{"header", "dict"},
                                                        {"binphase", "float64"},
                                                        {"x", "float64"},
                                                        {"y", "float64"},
                                                        {"countbin", "uint32"},
                                                        {"timestamp", "int"},
                                                        {"samplecount", "int"},
                                                        {"inputselect", "int"},
                                                        {"oscselect", "int"},
                                                        {"harmonic", "int"},
                                                        {"frequency", "float"},
                                                        {"type", "int"},
                                                        {"mode", "int"},
                                                        {"overflow", "int"},
                                                        {"commensurable", "int"}}));
  EXPECT_EQ(valuesOf<double>(records[0]["x"]), (std::vector<double>{1.0, 4.0}));
  EXPECT_EQ(valuesOf<uint32_t>(records[0]["countbin"]), (std::vector<uint32_t>{3, 6}));
  // A default wave gives four empty arrays that keep their dtypes, so callers need no special
  // case. The harmonic starts at 1 and not at 0, and a null header adds no key.
  EXPECT_EQ(reprOf(pwaWaveToDict(CorePwaWave{}, nullptr)),
            "{'binphase': array([], dtype=float64), 'x': array([], dtype=float64), 'y': array([], dtype=float64), "
            "'countbin': array([], dtype=uint32), 'timestamp': 0, 'samplecount': 0, 'inputselect': 0, 'oscselect': 0, "
            "'harmonic': 1, 'frequency': 0.0, 'type': 0, 'mode': 0, 'overflow': 0, 'commensurable': 0}");
}

}  // namespace
}  // namespace vexal::testing
