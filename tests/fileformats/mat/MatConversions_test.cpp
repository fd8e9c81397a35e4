// Node data into MAT elements: field names and order, classes, shapes and values of every conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"
#include "fileformats/mat/MATVisitor.h"
#include "fileformats/mat/support/MatNodes.h"
#include "fileformats/mat/support/MatRead.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNodeNone.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::as;
using test::chunkOf;
using test::dimsOf;
using test::field;
using test::fieldNamesOf;
using test::flagsOf;
using Names = std::vector<std::string>;
using Dims = std::pair<int32_t, int32_t>;

// The low byte of the array-flags word holds the mx class and bit 0x800 marks complex data, so
// 0x806 reads as a complex double array.
uint32_t classOf(const std::shared_ptr<MATBase>& e) { return flagsOf(e) & 0xFF; }
bool isComplex(const std::shared_ptr<MATBase>& e) { return (flagsOf(e) & 0x800) != 0; }
// A placeholder is what stands in for data that have no MAT form: an unnamed 0 x 0 uint8 array
// without values. The class is compared first, so the cast to MATArray<uint8_t> is reached only
// for a uint8 element.
bool isPlaceholder(const std::shared_ptr<MATBase>& e) {
  return classOf(e) == mxUINT8_CLASS && dimsOf(e) == Dims(0, 0) && test::nameOf(e).empty() &&
         as<MATArray<uint8_t>>(e).realValues().empty();
}

// T is the element type of the MATArray that the conversion built, so each call also states how
// the values are stored, not just what they are.
template <typename T>
std::vector<T> values(const std::shared_ptr<MATBase>& e) {
  return as<MATArray<T>>(e).realValues();
}

// The streaming flag matters to scope waves, which have a long and a short layout; the other
// conversions are tested here with the default alone.
template <typename S>
std::shared_ptr<MATBase> convert(const qvDataChunk<S>& chunk, bool streaming = true) {
  return MATInterface(chunk, streaming).element;
}

// Every column of the struct: its class and dimensions.
struct ColumnCheck {
  std::string name;
  uint32_t arrayClass;
};

// All listed columns must share one shape. The column name is added to each message because a
// failure inside the loop would otherwise not tell which column it came from.
void expectColumns(const std::shared_ptr<MATBase>& s, const std::vector<ColumnCheck>& columns, Dims dims) {
  for (const auto& c : columns) {
    EXPECT_EQ(classOf(field(s, c.name)), c.arrayClass) << c.name;
    EXPECT_EQ(dimsOf(field(s, c.name)), dims) << c.name;
  }
}

// The columns "header" and "time" are left out of the column check because they are nested structs
// and not arrays of one value per sample.
TEST(MatSampleConversion, DemodulatorStructOfColumns) {
  auto s = convert(chunkOf(test::demodSamples(3)));
  EXPECT_EQ(dimsOf(s), Dims(1, 1));
  EXPECT_EQ(fieldNamesOf(s),
            (Names{"header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1", "time"}));
  expectColumns(s,
                {{"timestamp", mxUINT64_CLASS},
                 {"x", mxDOUBLE_CLASS},
                 {"y", mxDOUBLE_CLASS},
                 {"frequency", mxDOUBLE_CLASS},
                 {"phase", mxDOUBLE_CLASS},
                 {"bits", mxUINT32_CLASS},
                 {"auxin0", mxDOUBLE_CLASS},
                 {"auxin1", mxDOUBLE_CLASS}},
                Dims(1, 3));
  // The generated samples differ by index: y is minus the index and the timestamp is 1000 plus the
  // index, so a swapped or shifted column shows up in the values.
  EXPECT_EQ(values<double>(field(s, "y")), (std::vector{0.0, -1.0, -2.0}));
  EXPECT_EQ(values<uint64_t>(field(s, "timestamp")), (std::vector<uint64_t>{1000, 1001, 1002}));
  EXPECT_EQ(fieldNamesOf(field(s, "header")).size(), 25u);
  EXPECT_EQ(fieldNamesOf(field(s, "time")),
            (Names{"trigger", "dataloss", "blockloss", "ratechange", "invalidtimestamp", "mindelta"}));
}

// A chunk's grid shapes its columns only if rows times columns equals the number of samples;
// otherwise the columns fall back to one row. Samples arrive row by row while MAT arrays are
// stored column by column, so a matching grid also needs reordering.
TEST(MatSampleConversion, GridShapeRule) {
  auto grid = convert(chunkOf(test::demodSamples(6), 2, 3));
  EXPECT_EQ(dimsOf(field(grid, "x")), Dims(2, 3));
  const auto x = values<double>(field(grid, "x"));  // column-major: (row, col) at col * 2 + row
  // In a 2 x 3 grid, sample 3 is the first of the second row (3 = 1 * 3 + 0), and column-major
  // storage puts it at index 1. Copying the samples straight through would leave 1.0 there.
  EXPECT_EQ(x[0 * 2 + 1], 3.0) << "element (1, 0) is sample 3";
  EXPECT_EQ(x[2 * 2 + 0], 2.0) << "element (0, 2) is sample 2";
  // A 4 x 2 grid has 8 places for 6 samples, so the grid is ignored and the values keep their
  // sample order.
  auto mismatch = convert(chunkOf(test::demodSamples(6), 4, 2));
  EXPECT_EQ(dimsOf(field(mismatch, "x")), Dims(1, 6));
  EXPECT_EQ(values<double>(field(mismatch, "x")), (std::vector{0.0, 1.0, 2.0, 3.0, 4.0, 5.0}));
  EXPECT_EQ(dimsOf(field(convert(chunkOf(test::demodSamples(6))), "x")), Dims(1, 6));
  // Zero rows times five columns is zero samples, so this grid matches and its column count
  // survives in an empty matrix.
  EXPECT_EQ(dimsOf(field(convert(chunkOf(std::vector<CoreDemodSample>{}, 0, 5)), "x")), Dims(0, 5));
}

TEST(MatSampleConversion, FieldsOfEveryColumnType) {
  // The two members realz and imagz become the single complex column "z", with the imaginary
  // values in a vector of their own.
  CoreImpedanceSample imp;
  imp.realz = 1.0;
  imp.imagz = -2.0;
  imp.flags = 9;
  auto z = convert(chunkOf(std::vector{imp}));
  EXPECT_EQ(fieldNamesOf(z), (Names{"header", "timestamp", "z", "frequency", "phase", "flags", "param0", "param1",
                                    "drive", "bias", "time"}));
  EXPECT_TRUE(isComplex(field(z, "z")));
  EXPECT_EQ(as<MATArray<double>>(field(z, "z")).imag, std::vector{-2.0});
  EXPECT_EQ(classOf(field(z, "flags")), mxUINT32_CLASS);

  CoreComplex c;
  c.value = {3.0, 4.0};
  auto complex = convert(chunkOf(std::vector{c}));
  EXPECT_EQ(fieldNamesOf(complex), (Names{"header", "timestamp", "value"}));
  EXPECT_TRUE(isComplex(field(complex, "value")));

  // Default samples are enough here, since only the field names and their order are compared.
  // CoreDouble has no "time" field, unlike the auxiliary input and DIO samples.
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CoreAuxInSample>(2)))),
            (Names{"header", "timestamp", "ch0", "ch1", "time"}));
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CoreDioSample>(2)))),
            (Names{"header", "timestamp", "bits", "time"}));
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CoreDouble>(2)))), (Names{"header", "timestamp", "value"}));
  // A negative value shows that integers stay signed 64-bit and do not pass through an unsigned
  // type or a double.
  auto integer = convert(chunkOf(std::vector{CoreInteger(-5)}));
  EXPECT_EQ(classOf(field(integer, "value")), mxINT64_CLASS);
  EXPECT_EQ(values<int64_t>(field(integer, "value")), std::vector<int64_t>{-5});

  CoreCounterSample counter;
  counter.counter = -3;
  counter.trigger = 4;
  // The 2 x 1 grid would fit these two samples exactly, so a result of 1 x 2 can only mean that
  // the grid was not applied.
  auto counters = convert(chunkOf(std::vector{counter, counter}, 2, 1));
  EXPECT_EQ(fieldNamesOf(counters), (Names{"header", "timestamp", "counter", "trigger"}));
  // Counter columns ignore the grid.
  expectColumns(counters, {{"counter", mxINT32_CLASS}, {"trigger", mxUINT32_CLASS}}, Dims(1, 2));

  // Every member gets a different value, so two columns filled from each other's member cannot go
  // unnoticed. The member missedtriggers is written as the field "missedtrigger".
  CoreTriggerSample trigger{};
  trigger.sampletick = 7;
  trigger.trigger = 3;
  trigger.missedtriggers = 4;
  trigger.awgtrigger = 5;
  trigger.dio = 6;
  trigger.sequenceindex = 8;
  auto triggers = convert(chunkOf(std::vector{trigger}));
  EXPECT_EQ(fieldNamesOf(triggers), (Names{"header", "timestamp", "sampletick", "trigger", "missedtrigger",
                                           "awgtrigger", "dio", "sequenceindex"}));
  EXPECT_EQ(values<uint64_t>(field(triggers, "sampletick")), std::vector<uint64_t>{7});
  // The five 32-bit columns are gathered in field order and compared at once; sampletick is
  // checked separately because it is a 64-bit column.
  std::vector<uint32_t> seen;
  for (const char* name : {"trigger", "missedtrigger", "awgtrigger", "dio", "sequenceindex"})
    seen.push_back(values<uint32_t>(field(triggers, name)).at(0));
  EXPECT_EQ(seen, (std::vector<uint32_t>{3, 4, 5, 6, 8}));
}

// Emptiness has a different shape per type. Demodulator columns follow the grid rule and give 0 x
// 0, while counter, trigger and string columns stay rows of length zero. Field names must survive
// in all the structs, so that a reader finds the same layout with or without data.
TEST(MatSampleConversion, EmptyChunksKeepTheirShape) {
  auto demod = convert(chunkOf(std::vector<CoreDemodSample>{}));
  EXPECT_EQ(dimsOf(field(demod, "x")), Dims(0, 0));
  EXPECT_EQ(fieldNamesOf(field(demod, "header")).size(), 25u);
  EXPECT_EQ(dimsOf(field(convert(chunkOf(std::vector<CoreCounterSample>{})), "counter")), Dims(1, 0));
  EXPECT_EQ(dimsOf(field(convert(chunkOf(std::vector<CoreTriggerSample>{})), "dio")), Dims(1, 0));
  // Replies and tree changes are struct arrays with one element per entry, so here the struct
  // itself has length zero, whereas column structs stay 1 x 1 and have empty fields.
  auto replies = convert(chunkOf(std::vector<CoreAsyncReply>{}));
  EXPECT_EQ(dimsOf(replies), Dims(1, 0));
  EXPECT_EQ(fieldNamesOf(replies).size(), 5u);
  auto changes = convert(chunkOf(std::vector<CoreTreeChange>{}));
  EXPECT_EQ(dimsOf(changes), Dims(1, 0));
  auto strings = convert(chunkOf(std::vector<CoreString>{}));
  EXPECT_EQ(dimsOf(field(strings, "timestamp")), Dims(1, 0));
  EXPECT_EQ(dimsOf(field(strings, "value")), Dims(1, 0));
  EXPECT_EQ(dimsOf(convert(chunkOf(std::vector<std::string>{}))), Dims(1, 0));
  EXPECT_EQ(dimsOf(convert(chunkOf(std::vector<uint64_t>{}))), Dims(1, 0));
  // Without samples there are no imaginary values, and the column that is otherwise complex is
  // then written as a real one.
  EXPECT_FALSE(isComplex(field(convert(chunkOf(std::vector<CoreImpedanceSample>{})), "z")));
  EXPECT_FALSE(isComplex(field(convert(chunkOf(std::vector<CoreComplex>{})), "value")));
}

TEST(MatSampleConversion, LossIndicatorsAreRecordedAndWarnedOncePerChunk) {
  auto lossy = chunkOf(test::demodSamples(2));
  lossy.setDataLoss(true);
  lossy.setInvalidDelta(true);
  lossy.setTrigger(0x55);
  lossy.setMinDelta(16);
  // The capture has to exist before the conversion, because the warnings are logged while the
  // columns are being built.
  test::LogCapture log;
  auto s = convert(lossy);
  // The chunk fills many columns from the same samples, yet the warning must come once for the
  // chunk and not once per column or sample.
  EXPECT_EQ(log.count("Data loss detected. Check data loss indicators."), 1u);
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Data loss detected. Check data loss indicators."));
  EXPECT_TRUE(log.contains(logging::Severity::warning, "Timestamp delta detected. Timestamp data may be invalid."));
  auto time = field(s, "time");
  // A logical scalar is small enough to sit inside its data tag, so its value is read from the tag
  // and not from a value vector.
  EXPECT_EQ(as<MATLogicArray<bool>>(field(time, "dataloss")).dataTag.data, 1u);
  EXPECT_EQ(as<MATLogicArray<bool>>(field(time, "blockloss")).dataTag.data, 0u);
  EXPECT_EQ(values<uint64_t>(field(time, "trigger")), std::vector<uint64_t>{0x55});
  EXPECT_EQ(values<uint64_t>(field(time, "mindelta")), std::vector<uint64_t>{16});

  // Counter structs have no "time" field to point the reader to, so the same loss flag must stay
  // silent.
  auto counter = chunkOf(std::vector<CoreCounterSample>(1));
  counter.setDataLoss(true);
  test::LogCapture quiet;
  convert(counter);
  EXPECT_EQ(quiet.count("Data loss detected."), 0u) << "no time field, no warning";
}

// The chunk header is changed before the conversion, and each value is then looked up under its
// MAT field name, for example grid_nenbw under "nenbw".
TEST(MatSampleConversion, HeaderFieldsAndDecodedName) {
  auto chunk = chunkOf(std::vector<CoreDouble>(1));
  // One decimal and one hexadecimal character reference: 65 is 'A' and 0x42 is 'B', so the written
  // name must be "AB" and not the escaped text.
  chunk.header->history_name = "&#65;&#x42;";
  chunk.header->module_flags = 7;
  chunk.header->grid_nenbw = 1.25;
  // The largest 64-bit value cannot be held exactly by a double, so it comes back unchanged only
  // if the system time stays an integer all the way.
  chunk.header->system_time = std::numeric_limits<uint64_t>::max();
  auto header = field(convert(chunk), "header");
  EXPECT_EQ(
      fieldNamesOf(header),
      (Names{
          "systemtime",   "createdtimestamp", "changedtimestamp", "flags",         "moduleFlags",   "chunksizebytes",
          "name",         "status",           "groupindex",       "color",         "activerow",     "triggernumber",
          "gridrows",     "gridcols",         "gridmode",         "gridoperation", "griddirection", "gridrepetitions",
          "gridcoldelta", "gridcoloffset",    "gridrowdelta",     "gridrowoffset", "bandwidth",     "center",
          "nenbw"}));
  EXPECT_EQ(test::textOf(field(header, "name")), "AB");
  EXPECT_EQ(as<MATArray<uint32_t>>(field(header, "moduleFlags")).realTag.data, 7u);
  EXPECT_EQ(values<double>(field(header, "nenbw")), std::vector{1.25});
  EXPECT_EQ(values<uint64_t>(field(header, "systemtime")), std::vector{std::numeric_limits<uint64_t>::max()});
}

TEST(MatSampleConversion, RepliesTreeChangesAndStrings) {
  CoreAsyncReply reply;
  // The command must widen to 65535; sign extension of the 16 bits would give 0xFFFFFFFF instead.
  reply.command = 0xFFFF;
  reply.tag = 9;
  auto replies = convert(chunkOf(std::vector{reply, reply}));
  EXPECT_EQ(test::nameOf(replies), "asyncreply");
  EXPECT_EQ(dimsOf(replies), Dims(1, 2));
  EXPECT_EQ(fieldNamesOf(replies), (Names{"timestamp", "sampletimestamp", "command", "resultcode", "tag"}));
  // The last argument picks the element of the struct array, so this reads the second reply. The
  // scalar's value lies in its tag.
  EXPECT_EQ(as<MATArray<uint32_t>>(field(replies, "command", 1)).realTag.data, 0xFFFFu);

  CoreTreeChange change;
  change.action = 2;
  change.name = "/dev1/x";
  auto changes = convert(chunkOf(std::vector{change}));
  EXPECT_EQ(test::nameOf(changes), "treechange");
  EXPECT_EQ(test::textOf(field(changes, "name")), "/dev1/x");

  CoreString text;
  text.timestamp = 5;
  // The explicit length of 3 keeps the embedded zero byte; building the string from the literal
  // alone would stop after 'a'.
  text.value = std::string("a\0b", 3);
  auto strings = convert(chunkOf(std::vector{text, CoreString{}}));
  auto texts = field(strings, "value");
  // Children 0 to 2 of a cell are its flags, dimensions and name, so the contents begin at child
  // 3. The second string is empty and must still take a cell position, as a 1 x 0 array, to stay
  // in step with its timestamp.
  EXPECT_EQ(values<uint8_t>(texts->children[3]), (std::vector<uint8_t>{'a', 0, 'b'}));
  EXPECT_EQ(dimsOf(texts->children[4]), Dims(1, 0));
  EXPECT_EQ(values<uint64_t>(field(strings, "timestamp")->children[3]), std::vector<uint64_t>{5});
  // A chunk of plain strings has no timestamps, so it becomes the cell itself with no struct
  // around it, and plain integers likewise become a bare row.
  auto plain = convert(chunkOf(std::vector<std::string>{"xy"}));
  EXPECT_EQ(classOf(plain->children[3]), mxUINT8_CLASS);
  EXPECT_EQ(values<uint64_t>(convert(chunkOf(std::vector<uint64_t>{1, 2}))), (std::vector<uint64_t>{1, 2}));
}

// Builds four bins whose members are phase, x, y and count in that order. The offset moves only x,
// which lets a test tell which wave an array came from.
CorePwaWave pwaWave(int offset) {
  CorePwaWave w;
  w.oscselect = 2;
  for (int b = 0; b < 4; ++b) w.bins.push_back({0.1 * b, double(offset + b), -double(b), uint32_t(b)});
  return w;
}

TEST(MatWaveConversion, PwaWavesAsAStructArray) {
  // Waves become one struct element each, and the bins of a wave become rows inside that element.
  // Element 1 has offset 10, hence x runs from 10 to 13.
  auto s = convert(chunkOf(std::vector{pwaWave(0), pwaWave(10), pwaWave(20)}));
  EXPECT_EQ(dimsOf(s), Dims(1, 3));
  EXPECT_EQ(fieldNamesOf(s), (Names{"timestamp", "samplecount", "inputselect", "oscelect", "harmonic", "frequency",
                                    "type", "mode", "overflow", "commensurable", "binphase", "x", "y", "countbin"}));
  EXPECT_EQ(values<double>(field(s, "x", 1)), (std::vector{10.0, 11.0, 12.0, 13.0}));
  EXPECT_EQ(classOf(field(s, "countbin", 1)), mxUINT32_CLASS);
  EXPECT_EQ(dimsOf(field(s, "countbin", 1)), Dims(1, 4));
  EXPECT_EQ(test::nameOf(s), "");
}

// All three sample vectors are filled alike, so the format alone decides which one a conversion
// reads. The two counts differ on purpose: 1000 in samplecount and 500 in totalsamples.
CoreScopeWave scopeWave(uint8_t sampleformat, uint8_t flags = 0) {
  CoreScopeWave w;
  w.enabledchannels = 2;
  w.samplecount = 1000;
  w.totalsamples = 500;
  w.sampleformat = sampleformat;
  w.flags = flags;
  w.channelinput = {3, 4, 5, 6};
  // With flag 8 the samples per channel come from totalsamples, so two channels need 500 * 2 =
  // 1000 values; without it they need 1000 * 2 = 2000. A vector of another length would not fill
  // the expected matrix.
  const uint64_t n = ((flags & 8) ? 500 : 1000) * 2;
  for (uint64_t i = 0; i < n; ++i) {
    w.int16Samples.push_back(static_cast<int16_t>(i));
    w.int32Samples.push_back(static_cast<int32_t>(i));
    w.floatSamples.push_back(0.5f * i);
  }
  return w;
}

// The format selects both the value type and the orientation: formats 4 and 5 give channels by
// samples, formats 0 and 2 give samples by channels. Flag 8 replaces 1000 samples by 500, so
// format 5 with flag 8 gives a 2 x 500 int32 matrix.
TEST(MatWaveConversion, ScopeWaveMatrixRule) {
  struct Case {
    uint8_t format, flags;
    Dims dims;
    uint32_t arrayClass;
  };
  for (const Case& c :
       {Case{4, 0, {2, 1000}, mxINT16_CLASS}, Case{0, 0, {1000, 2}, mxINT16_CLASS}, Case{0, 8, {500, 2}, mxINT16_CLASS},
        Case{5, 8, {2, 500}, mxINT32_CLASS}, Case{2, 0, {1000, 2}, mxDOUBLE_CLASS}}) {
    auto s = convert(chunkOf(std::vector{scopeWave(c.format, c.flags)}));
    ASSERT_EQ(fieldNamesOf(s).size(), 20u);
    EXPECT_EQ(dimsOf(field(s, "wave")), c.dims) << int(c.format) << "/" << int(c.flags);
    EXPECT_EQ(classOf(field(s, "wave")), c.arrayClass);
  }
  // Float samples are widened to double. Index 3 lies in the first column of the 1000 x 2 matrix,
  // where the value is 0.5 * 3 = 1.5.
  auto floats = convert(chunkOf(std::vector{scopeWave(2)}));
  EXPECT_EQ(values<double>(field(floats, "wave"))[3], 1.5);
  // The loop variable is a uint8_t, and std::to_string promotes it to int, so the expected message
  // ends in the digit and not in a control character.
  for (uint8_t format : {3, 7}) {
    try {
      convert(chunkOf(std::vector{scopeWave(format)}));
      ADD_FAILURE();
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), "Not supported scope sample format " + std::to_string(format));
    }
  }
  // The short layout accepts format 7, which the long layout has just refused, and writes all 2000
  // values as one row without applying the matrix rule.
  auto brief = convert(chunkOf(std::vector{scopeWave(7)}), false);
  EXPECT_EQ(fieldNamesOf(brief), (Names{"dt", "scopechannel", "triggerchannel", "bwlimit", "wave"}));
  EXPECT_EQ(dimsOf(field(brief, "wave")), Dims(1, 2000));
  // The channel field takes the first entry of channelinput, which is 3.
  EXPECT_EQ(as<MATArray<uint8_t>>(field(brief, "scopechannel")).realTag.data, 3u);
}

TEST(MatWaveConversion, ScopeWaveThatDoesNotFillItsShapeIsKeptWhole) {
  CoreScopeWave w = scopeWave(0);
  // 1500 values are fewer than the 1000 * 2 = 2000 that the shape asks for. They are kept as one
  // row with a warning, since a matrix of that shape could not be filled.
  w.int16Samples.resize(1500);
  test::LogCapture log;
  auto s = convert(chunkOf(std::vector{w}));
  EXPECT_EQ(dimsOf(field(s, "wave")), Dims(1, 1500));
  EXPECT_TRUE(log.contains("Scope wave holds 1500 samples where its shape needs 1000 x 2; written as one row."));
}

// PWA, scope and vector structs have a fixed set of fields, so an empty chunk can still list them.
// Advisor, spectrum and sweeper fields depend on the columns that the waves carry, so without a
// wave nothing is left to name and a placeholder is written.
TEST(MatWaveConversion, EmptyChunksOfWaves) {
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CorePwaWave>{}))).size(), 14u);
  EXPECT_EQ(dimsOf(convert(chunkOf(std::vector<CorePwaWave>{}))), Dims(1, 0));
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CoreScopeWave>{}))).size(), 20u);
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector<CoreScopeWave>{}), false)).size(), 5u);
  auto vectors = convert(chunkOf(std::vector<CoreVectorData>{}));
  EXPECT_EQ(fieldNamesOf(vectors), (Names{"timestamp", "flags", "value"}));
  EXPECT_EQ(test::nameOf(vectors), "vectordata");
  EXPECT_TRUE(isPlaceholder(convert(chunkOf(std::vector<CoreAdvisorWave>{}))));
  EXPECT_TRUE(isPlaceholder(convert(chunkOf(std::vector<CoreSpectrumWave>{}))));
  EXPECT_TRUE(isPlaceholder(convert(chunkOf(std::vector<CoreSweeperWave>{}))));
}

TEST(MatWaveConversion, AdvisorAndSpectrumColumnsFollowTheFixedFields) {
  CoreAdvisorWave advisor(CoreAdvisorWave::AdvisorResultType_enum(1), 2, {1, 2}, {3, 4}, {5, 6});
  EXPECT_EQ(fieldNamesOf(convert(chunkOf(std::vector{advisor}))),
            (Names{"timestamp", "samplecount", "flags", "sampleformat", "grid", "x", "y"}));
  CoreSpectrumWave spectrum(CoreSpectrumWave::FFT, 3);
  auto s = convert(chunkOf(std::vector{spectrum}));
  const Names names = fieldNamesOf(s);
  ASSERT_EQ(names.size(), 18u);
  // 13 fixed fields come first and the 5 columns of the wave follow, which makes 18. Each column
  // holds one value per point of the spectrum.
  EXPECT_EQ(Names(names.begin() + 13, names.end()), (Names{"filter", "grid", "r", "x", "y"}));
  EXPECT_EQ(dimsOf(field(s, "r")), Dims(1, 3));
}

// After 7 fixed fields come the double columns and then the integer columns, so "ystddev" closes
// the first group just before "count". Sizes are taken from the wave's own column maps and thus
// follow a change of its column set.
TEST(MatWaveConversion, SweeperColumnsDoublesFirstThenIntegers) {
  CoreSweeperWave wave(CoreSweeperWave::Demod, 2, 0, 0, 0);
  auto s = convert(chunkOf(std::vector{wave}));
  const Names names = fieldNamesOf(s);
  EXPECT_EQ(Names(names.begin(), names.begin() + 7),
            (Names{"header", "timestamp", "samplecount", "flags", "sampleformat", "sweepmode", "bandwidthmode"}));
  EXPECT_EQ(Names(names.end() - 4, names.end()), (Names{"ystddev", "count", "nexttimestamp", "settimestamp"}));
  EXPECT_EQ(names.size(), 7 + wave.doubleColumnMap().size() + wave.integerColumnMap().size());
  EXPECT_EQ(classOf(field(s, "count")), mxUINT64_CLASS);
  EXPECT_EQ(dimsOf(field(s, "x")), Dims(1, 2));
}

// An impedance sweep has a column called "flags" as well as the fixed field of that name, and
// MATStruct throws on duplicate names. The two share one field, which keeps the fixed position 3
// but holds the column, so the total is one less than the plain sum.
TEST(MatWaveConversion, ImpedanceSweepHasUniqueFieldNamesWithItsFlagsColumn) {
  CoreSweeperWave wave(CoreSweeperWave::Impedance, 2, 0x5, 0, 0);
  wave.setInteger("flags", 0xABC, 1);
  auto s = convert(chunkOf(std::vector{wave}));
  const Names names = fieldNamesOf(s);
  EXPECT_EQ(std::count(names.begin(), names.end(), "flags"), 1);
  EXPECT_EQ(names[3], "flags");
  EXPECT_EQ(names.size(), 7 + wave.doubleColumnMap().size() + wave.integerColumnMap().size() - 1);
  // The per-point values win over the wave's own flags value 0x5. Point 0 was not set and stays 0.
  EXPECT_EQ(values<uint64_t>(field(s, "flags")), (std::vector<uint64_t>{0, 0xABC}));
}

// The waves of a chunk may carry different columns. Filling the struct by column position would
// shift values once a wave lacks one, so each value must go to the field with its name.
TEST(MatWaveConversion, SweeperColumnsArePlacedByName) {
  CoreSweeperWave first(CoreSweeperWave::Value, 1, 0, 0, 0);
  first.setDouble("value", 1.0, 0);
  first.setDouble("stddev", 2.0, 0);
  CoreSweeperWave lacking;       // no columns at all but one
  lacking.getDoubleSignal("x");  // a lookup of a missing column adds nothing
  CoreSweeperWave second = first;
  second.setDouble("value", 10.0, 0);
  auto s = convert(chunkOf(std::vector{first, lacking, second}));
  EXPECT_EQ(values<double>(field(s, "value", 0)), std::vector{1.0});
  EXPECT_EQ(values<double>(field(s, "value", 2)), std::vector{10.0});
  EXPECT_EQ(values<double>(field(s, "stddev", 2)), std::vector{2.0});
  // A wave without the column leaves a placeholder at its element, and the waves before and after
  // it are not disturbed.
  EXPECT_TRUE(isPlaceholder(field(s, "value", 1)));
}

// The fields are the union of the columns of all waves, not just those of the first. "x" exists
// only in the second wave, so it is added and stays a placeholder for the first.
TEST(MatWaveConversion, ExtraColumnsOfLaterWavesAddFields) {
  CoreSweeperWave value(CoreSweeperWave::Value, 1, 0, 0, 0);
  CoreSweeperWave demod(CoreSweeperWave::Demod, 1, 0, 0, 0);
  demod.setDouble("x", 4.0, 0);
  auto s = convert(chunkOf(std::vector{value, demod}));
  EXPECT_EQ(values<double>(field(s, "x", 1)), std::vector{4.0});
  EXPECT_TRUE(isPlaceholder(field(s, "x", 0)));
  EXPECT_EQ(fieldNamesOf(s).size(), 7 + value.doubleColumnMap().size() + value.integerColumnMap().size() +
                                        demod.doubleColumnMap().size() + demod.integerColumnMap().size() -
                                        3);  // grid, bandwidth and count are in both
}

// Copies the object's bytes in the order the host keeps them, which is how the vector values below
// are fed to the conversion.
std::vector<uint8_t> bytesOf(const void* data, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

TEST(MatWaveConversion, VectorValuesByElementType) {
  // Type 1 reads two bytes per value, low byte first: 1,0 gives 1 and 2,0 gives 2. The fifth byte
  // is not a whole value and is dropped.
  auto u16 = vectorValueToMatrix({1, 0, 2, 0, 9}, 1);
  EXPECT_EQ(classOf(u16), mxUINT16_CLASS);
  EXPECT_EQ(values<uint16_t>(u16), (std::vector<uint16_t>{1, 2}));
  const double pairs[6] = {1, 2, 3, 4, 5, 6};
  // Complex data alternate real and imaginary parts, so six doubles make three values with the
  // imaginary parts 2, 4 and 6.
  auto cd = vectorValueToMatrix(bytesOf(pairs, sizeof pairs), 8);
  EXPECT_EQ(dimsOf(cd), Dims(1, 3));
  EXPECT_EQ(as<MATArray<double>>(cd).imag, (std::vector{2.0, 4.0, 6.0}));
  const float floats[2] = {1.5f, -1.5f};
  auto cf = vectorValueToMatrix(bytesOf(floats, sizeof floats), 7);
  EXPECT_EQ(classOf(cf), mxSINGLE_CLASS);
  EXPECT_TRUE(isComplex(cf));
  // One complex float takes 8 bytes, so 7 bytes hold no whole value and give the placeholder, just
  // as the unknown type 9 does below.
  EXPECT_TRUE(isPlaceholder(vectorValueToMatrix(std::vector<uint8_t>(7), 7)));
  // Text keeps its final zero byte as a fourth code; the conversion does not cut the string there.
  auto text = vectorValueToMatrix({'a', 'b', 'c', 0}, 6);
  EXPECT_EQ(as<MATString>(text).data, (std::vector<uint16_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(dimsOf(vectorValueToMatrix({}, 6)), Dims(1, 0));
  EXPECT_TRUE(isPlaceholder(vectorValueToMatrix({1, 2, 3}, 9)));
  // Sixteen zero bytes are two doubles. Values that are all zero are stored as one uint8 each, so
  // the part holds 2 bytes although the class stays double.
  auto zeros = vectorValueToMatrix(std::vector<uint8_t>(16), 5);
  EXPECT_EQ(as<MATArray<double>>(zeros).realTag.type, static_cast<uint32_t>(miUINT8));
  EXPECT_EQ(as<MATArray<double>>(zeros).realBytes, 2u);
  for (uint32_t type : {0u, 2u, 3u, 4u}) EXPECT_EQ(dimsOf(vectorValueToMatrix(std::vector<uint8_t>(8), type)).first, 1);
}

TEST(MatWaveConversion, VectorDataStructArray) {
  // No element type is passed: building from a vector of doubles has to make the conversion read
  // the bytes back as doubles.
  CoreVectorData v(std::vector<double>{1.0, 2.0});
  v.timestamp = 77;
  v.flags = 1;
  auto s = convert(chunkOf(std::vector{v}));
  EXPECT_EQ(test::nameOf(s), "vectordata");
  EXPECT_EQ(values<double>(field(s, "value")), (std::vector{1.0, 2.0}));
  EXPECT_EQ(values<uint64_t>(field(s, "timestamp")), std::vector<uint64_t>{77});
}

// Columns that read from the chunk write the same bytes as columns that hold copies.
template <typename S>
void expectSameBytesFromCopyAndChunk(std::vector<S> samples) {
  auto chunk = std::make_shared<qvDataChunk<S>>(chunkOf(std::move(samples)));
  auto copied = convert(*chunk);
  // The shared pointer goes along with the chunk so that the columns can read from it later, at
  // write time; convert gets no such owner. Comparing bytes covers tags, shapes and padding as
  // well as values.
  auto referenced = detail::sampleColumns(*chunk, chunk);
  EXPECT_EQ(test::serialized(*copied), test::serialized(*referenced)) << typeid(S).name();
}

TEST(MatSampleConversion, ColumnsReadFromTheChunkWriteTheSameBytes) {
  expectSameBytesFromCopyAndChunk(test::demodSamples(5));
  std::vector<CoreImpedanceSample> impedance(3);
  // A single non-zero imaginary part between zeros forces the full double form for that part,
  // while columns that are all zero take the one-byte form. Both ways of building must reach the
  // same choice.
  impedance[1].imagz = 2.0;
  impedance[2].flags = 7;
  expectSameBytesFromCopyAndChunk(impedance);
  std::vector<CoreComplex> complex(2);
  complex[1].value = {1.0, -1.0};
  expectSameBytesFromCopyAndChunk(complex);
  expectSameBytesFromCopyAndChunk(std::vector<CoreAuxInSample>(3));
  CoreCounterSample counter;
  counter.counter = -9;
  expectSameBytesFromCopyAndChunk(std::vector{counter, counter});
  expectSameBytesFromCopyAndChunk(std::vector<CoreDioSample>(2));
  expectSameBytesFromCopyAndChunk(std::vector{CoreDouble(1, 0.0), CoreDouble(2, 0.0)});
  expectSameBytesFromCopyAndChunk(std::vector{CoreInteger(-4)});
  expectSameBytesFromCopyAndChunk(std::vector<CoreTriggerSample>(3));
}

// --- whole nodes

std::shared_ptr<MATBase> visit(const qvNode& node) {
  MATVisitor visitor;
  node.accept(visitor);
  return visitor.result;
}

TEST(MatNodeConversion, ChunkedNodesGiveACellOfChunks) {
  // The chunks hold 1, 2 and 3 samples, so the width of "x" tells which chunk sits at which cell
  // position.
  auto three =
      test::nodeOf<CoreDemodSample>({test::demodSamples(1), test::demodSamples(2), test::demodSamples(3)}, true);
  auto cell = visit(*three);
  EXPECT_EQ(classOf(cell), mxCELL_CLASS);
  EXPECT_EQ(dimsOf(cell), Dims(1, 3));
  EXPECT_EQ(dimsOf(field(cell->children[3], "x")), Dims(1, 1)) << "oldest chunk first";
  EXPECT_EQ(dimsOf(field(cell->children[5], "x")), Dims(1, 3));
  // One chunk still gives a cell, of size 1 x 1, so the form of a chunked node does not depend on
  // how many chunks it holds.
  EXPECT_EQ(dimsOf(visit(*test::nodeOf<CoreDemodSample>({test::demodSamples(1)}, true))), Dims(1, 1));
  EXPECT_EQ(dimsOf(visit(*test::nodeOf<CoreDemodSample>({{}}, true))), Dims(0, 0));
}

TEST(MatNodeConversion, LastChunkOrStoredLastValue) {
  // The newest chunk is empty. For single values the stored last value is written in its place,
  // with its own timestamp 99, and not the older value 1.0 from the chunk before.
  auto doubles = test::nodeOf<CoreDouble>({{CoreDouble(1, 1.0)}, {}});
  doubles->storedLastValue() = CoreDouble(99, 4.5);
  auto fromLast = visit(*doubles);
  EXPECT_EQ(values<double>(field(fromLast, "value")), std::vector{4.5});
  EXPECT_EQ(values<uint64_t>(field(fromLast, "timestamp")), std::vector<uint64_t>{99});
  // Samples behave differently: the empty last chunk is written as it is, even though an earlier
  // chunk has data.
  auto demods = test::nodeOf<CoreDemodSample>({test::demodSamples(2), {}});
  EXPECT_EQ(dimsOf(field(visit(*demods), "x")), Dims(0, 0)) << "samples are not replaced by a last value";
  auto two = test::nodeOf<CoreDemodSample>({test::demodSamples(1), test::demodSamples(2)});
  EXPECT_EQ(dimsOf(field(visit(*two), "x")), Dims(1, 2));
  EXPECT_TRUE(isPlaceholder(visit(*test::nodeOf<CoreDouble>({}))));
  EXPECT_TRUE(isPlaceholder(visit(qvNodeNone(false))));
}

TEST(MatNodeConversion, VectorDataWithoutAMatFormGiveAnEmptyMatrixAndAWarning) {
  qvData<FenwyDemodulatorVectorData> node(false);
  node.setPath("/dev1/demods/0/vector");
  node.growBy(1);
  test::LogCapture log;
  EXPECT_TRUE(isPlaceholder(visit(node)));
  EXPECT_TRUE(
      log.contains(logging::Severity::warning,
                   "The data of node /dev1/demods/0/vector have no MAT form and are written as an empty matrix."));
}

// The last argument of nodeOf is the streaming flag, which the visitor has to hand on to the
// conversion; the argument before it asks for a cell of chunks.
TEST(MatNodeConversion, ScopeLayoutFollowsTheNodesStreamingFlag) {
  auto streaming = test::nodeOf<CoreScopeWave>({{scopeWave(0)}}, false, true);
  EXPECT_EQ(fieldNamesOf(visit(*streaming)).size(), 20u);
  auto plain = test::nodeOf<CoreScopeWave>({{scopeWave(0)}}, false, false);
  EXPECT_EQ(fieldNamesOf(visit(*plain)).size(), 5u);
}

}  // namespace
}  // namespace vexal
