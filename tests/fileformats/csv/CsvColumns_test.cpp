// Byte-exact records of every node data type in CSV data files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "fileformats/csv/CsvSupport.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using testing::bytesOf;
using testing::chunkNode;
using testing::CsvSaveTest;
using testing::treeOf;

// Values that aren't finite appear in the files as nan, inf and -inf, as the demod case shows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

CoreDemodSample demod(uint64_t ts, double x, double y, double f, double phase, uint32_t dio, uint32_t trigger,
                      double aux0, double aux1) {
  CoreDemodSample s;
  s.timestamp = ts, s.x = x, s.y = y, s.frequency = f, s.phase = phase, s.dio = dio, s.trigger = trigger;
  s.auxin0 = aux0, s.auxin1 = aux1;
  return s;
}

// The bytes are the raw elements, and the type number alone decides how the writer reads them: the
// same four bytes are one element as type 2 but two as type 1.
CoreVectorData vector(uint64_t ts, uint32_t type, std::vector<uint8_t> bytes) {
  CoreVectorData v(bytes);
  v.timestamp = ts;
  v.elementType = type;
  return v;
}

// One node type with its expected file. The node is made by a function, so it is built only when
// its case runs, and the name also becomes the last part of the node path.
struct GoldenCase {
  const char* name;
  std::function<std::shared_ptr<qvNode>()> node;
  std::string file;
};

// Built on the first call and kept for the rest of the run. The expected texts include the
// column-name line and the CR LF line ends, so a change to any column, its order or its precision
// shows up here.
const std::vector<GoldenCase>& goldenCases() {
  static const std::vector<GoldenCase> cases{
      {"demod",
       [] {
         // The frequency keeps 14 significant digits and phase and auxiliary inputs six:
         // 1234567.8912345678 becomes 1234567.8912346, while 123456789 becomes 1.23457e+08. The
         // second sample covers the special values, the largest dio number and a negative zero,
         // which keeps its sign.
         return chunkNode<CoreDemodSample>(
             {demod(1000, 0.25, -1.5, 1234567.8912345678, 3.14159265358979, 5, 1, 1e-7, 123456789.0),
              demod(1001, kNaN, kInf, 1e6, -kInf, 0xFFFFFFFFu, 0, 0.1 + 0.2, -0.0)});
       },
       "chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1\r\n"
       "0;1000;0.25;-1.5;1234567.8912346;3.14159;5;1;1e-07;1.23457e+08\r\n"
       "0;1001;nan;inf;1000000;-inf;4294967295;0;0.3;-0\r\n"},
      {"auxin",
       [] {
         CoreAuxInSample s;
         s.timestamp = 7, s.ch0 = -2.5, s.ch1 = 1e300;
         return chunkNode<CoreAuxInSample>({s});
       },
       "chunk;timestamp;ch0;ch1\r\n0;7;-2.5;1e+300\r\n"},
      {"dio",
       [] {
         CoreDioSample s;
         s.timestamp = 8, s.bits = 0xDEADBEEF;
         return chunkNode<CoreDioSample>({s});
       },
       "chunk;timestamp;bits\r\n0;8;3735928559\r\n"},
      {"impedance",
       [] {
         // Only the frequency has the 14 digits here as well: 100000.123456789 is rounded to
         // 100000.12345679.
         CoreImpedanceSample s;
         s.timestamp = 9, s.realz = 1, s.imagz = -2, s.frequency = 100000.123456789, s.phase = 0.5, s.flags = 3;
         s.trigger = 4, s.param0 = 5, s.param1 = 6, s.drive = 7.125, s.bias = -8;
         return chunkNode<CoreImpedanceSample>({s});
       },
       "chunk;timestamp;realz;imagz;freq;phase;flags;trigger;param0;param1;drive;bias\r\n"
       "0;9;1;-2;100000.12345679;0.5;3;4;5;6;7.125;-8\r\n"},
      {"counter",
       [] {
         CoreCounterSample s;
         s.timestamp = 10, s.counter = -3, s.trigger = 2;
         return chunkNode<CoreCounterSample>({s});
       },
       "chunk;timestamp;counter;trigger\r\n0;10;-3;2\r\n"},
      {"trigger",
       [] {
         CoreTriggerSample s;
         s.timestamp = 11, s.sampletick = 12, s.trigger = 1, s.missedtriggers = 2, s.awgtrigger = 3, s.dio = 4;
         s.sequenceindex = 5;
         return chunkNode<CoreTriggerSample>({s});
       },
       "chunk;timeStamp;sampleTick;trigger;missedTriggers;awgTrigger;dio;sequenceIndex\r\n0;11;12;1;2;3;4;5\r\n"},
      {"asyncreply",
       [] {
         CoreAsyncReply s;
         // The result code is written as a signed number, so a value with all 32 bits set appears
         // as -1.
         s.timestamp = 13, s.sampletimestamp = 14, s.command = 15, s.resultcode = 0xFFFFFFFFu, s.tag = 16;
         return chunkNode<CoreAsyncReply>({s});
       },
       "chunk;timestamp;sampletimestamp;command;resultcode;tag\r\n0;13;14;15;-1;16\r\n"},
      {"treechange",
       [] {
         return chunkNode<CoreTreeChange>({CoreTreeChange{17, 1, "/dev1/a;b"}, CoreTreeChange{18, 0, "/dev1/c"}});
       },
       "chunk;timestamp;action;name\r\n0;17;1;\"/dev1/a;b\"\r\n0;18;0;/dev1/c\r\n"},
      {"complex",
       [] {
         CoreComplex s;
         s.timestamp = 18, s.value = {1.5, -0.25};
         return chunkNode<CoreComplex>({s});
       },
       "chunk;timestamp;real;imag\r\n0;18;1.5;-0.25\r\n"},
      {"double", [] { return chunkNode<CoreDouble>({CoreDouble(19, 2.5)}); }, "chunk;timestamp;value\r\n0;19;2.5\r\n"},
      {"integer",
       [] {
         // The smallest 64-bit value must survive, as its magnitude has no positive counterpart in
         // the same type.
         CoreInteger s(std::numeric_limits<int64_t>::min());
         s.timestamp = 20;
         return chunkNode<CoreInteger>({s});
       },
       "chunk;timestamp;value\r\n0;20;-9223372036854775808\r\n"},
      {"string",
       [] {
         // Quotes inside a value are doubled and its line break stays as it is within the quoted
         // field, so one record can span two lines of the file.
         return chunkNode<CoreString>({CoreString{21, "say \"hi\"\r\nbye"}, CoreString{22, "plain text"}});
       },
       "chunk;timestamp;value\r\n0;21;\"say \"\"hi\"\"\r\nbye\"\r\n0;22;plain text\r\n"},
      {"text",
       [] {
         // Plain strings have no timestamp, so their records lack that column.
         return chunkNode<std::string>({"text", "a;b"});
       },
       "chunk;value\r\n0;text\r\n0;\"a;b\"\r\n"},
      {"vector",
       [] {
         // The text holds the separator and a NUL. It counts as a single element, is quoted for
         // the separator, and continues past the NUL up to the d.
         const std::vector<uint8_t> asciiz{'a', 'b', ';', 'c', 0, 'd'};
         // Covers the element types 0 to 8 and the unknown 9. Size is the number of written
         // elements, not bytes: types 7 and 8 pair their numbers into one complex value, so two
         // floats give size 1. An empty text and the unknown type both give size 0 followed by an
         // empty field.
         return chunkNode<CoreVectorData>({
             vector(1, 0, {1, 255}),
             vector(2, 1, bytesOf<uint16_t>({1, 65535})),
             vector(3, 2, bytesOf<uint32_t>({4294967295u})),
             vector(4, 3, bytesOf<uint64_t>({18446744073709551615ull})),
             vector(5, 4, bytesOf<float>({0.5f, -1.25f})),
             vector(6, 5, bytesOf<double>({0.1})),
             vector(7, 6, asciiz),
             vector(8, 6, {}),
             vector(9, 7, bytesOf<float>({1.5f, -2.0f})),
             vector(10, 8, bytesOf<double>({0.25, 1e-9})),
             vector(11, 9, {1, 2, 3}),
         });
       },
       std::string("chunk;timestamp;size;vector\r\n"
                   "0;1;2;1;255\r\n"
                   "0;2;2;1;65535\r\n"
                   "0;3;1;4294967295\r\n"
                   "0;4;1;18446744073709551615\r\n"
                   "0;5;2;0.5;-1.25\r\n"
                   "0;6;1;0.1\r\n"
                   "0;7;1;\"ab;c") +
           std::string(1, '\0') +
           "d\"\r\n"
           "0;8;0;\r\n"
           "0;9;1;(1.5,-2)\r\n"
           "0;10;1;(0.25,1e-09)\r\n"
           "0;11;0;\r\n"},
      {"scope_short",
       [] {
         // In the column line each sample after the first adds one more separator behind wave, so
         // three samples give "wave;;". The second wave has none to write, and its record ends at
         // the count 0.
         CoreScopeWave a = testing::scopeWave(0, 0);
         a.sampleformat = 0;
         a.int16Samples = {5, -6, 7};
         CoreScopeWave b = testing::scopeWave(1, 2);  // single-precision samples: none in the short form
         return chunkNode<CoreScopeWave>({a, b}, false, false);
       },
       "chunk;timestamp;dt;scopechannel;triggerchannel;bwlimit;samplecount;wave;;\r\n"
       "0;3000;1e-09;0;4;0;3;5;-6;7\r\n"
       "0;3001;1e-09;0;4;0;0\r\n"},
      {"scope_long", [] { return chunkNode<CoreScopeWave>({testing::scopeWave(0, 2)}, false, true); },
       "chunk;timestamp;triggertimestamp;dt;channelenable_0;channelenable_1;channelenable_2;channelenable_3;"
       "channelinput_0;channelinput_1;channelinput_2;channelinput_3;triggerenable;triggerinput;"
       "channelbwlimit_0;channelbwlimit_1;channelbwlimit_2;channelbwlimit_3;channelmath_0;channelmath_1;"
       "channelmath_2;channelmath_3;channelscaling_0;channelscaling_1;channelscaling_2;channelscaling_3;"
       "channeloffset_0;channeloffset_1;channeloffset_2;channeloffset_3;sequencenumber;segmentnumber;"
       "totalsegments;blocknumber;totalsamples;datatransfermode;blockmarker;flags;sampleformat;samplecount;wave;"
       "\r\n"
       "0;3000;3002;1e-09;1;1;0;0;0;1;2;3;1;4;0;1;0;1;2;0;0;0;1;0.5;0.25;0.125;0;0.1;0.2;0.3;11;12;13;14;2;1;2;3;2;"
       "2;0;0.5\r\n"},
      {"pwa",
       [] {
         // One wave gives a summary record and then a record per bin field. The summary shows
         // samplecount 100, while the third column of the field records is the number of bins, 2.
         // The frequency has 16 significant digits here, not 14.
         CorePwaWave w;
         w.timestamp = 40, w.samplecount = 100, w.frequency = 1000.123456789012345, w.inputselect = 1;
         w.oscselect = 2, w.harmonic = 3, w.type = 4, w.mode = 5, w.overflow = 6, w.commensurable = 7;
         // The bins are turned from rows into columns: the first member of each bin, 0.5 and 1.5,
         // makes up the binphase record, and the last, 10 and 20, the countbin record.
         w.bins = {CorePwaBin{0.5, 1, 2, 10}, CorePwaBin{1.5, 3, 4, 20}};
         return chunkNode<CorePwaWave>({w});
       },
       "chunk;timestamp;samplecount;frequency;harmonic;inputselect;oscselect;mode;type;overflow;commensurable\r\n"
       "0;40;100;1000.123456789012;3;1;2;5;4;6;7\r\n"
       "0;40;2;binphase;0.5;1.5\r\n"
       "0;40;2;x;1;3\r\n"
       "0;40;2;y;2;4\r\n"
       "0;40;2;countbin;10;20\r\n"},
      {"advisor",
       [] {
         // The three arrays have equal length, and each becomes one record named in fieldname. The
         // grid goes first, with x and y after it.
         CoreAdvisorWave w(CoreAdvisorWave::AdvisorResultType_enum{}, 0, {1, 2}, {1.0 / 3, 0.5}, {-1, 1e10});
         w.timestamp = 50;
         return chunkNode<CoreAdvisorWave>({w});
       },
       "chunk;timestamp;size;fieldname;;\r\n"
       "0;50;2;grid;1;2\r\n"
       "0;50;2;x;0.333333;0.5\r\n"
       "0;50;2;y;-1;1e+10\r\n"},
      {"sweeper",
       [] {
         CoreSweeperWave w(CoreSweeperWave::Value, 2, 0, 0, 0);
         w.setTimestamp(60);
         // Fields are set in one order and written in another: the double fields come out by name
         // from bandwidth to value, and the integer count follows them.
         for (uint64_t i = 0; i < 2; ++i) {
           // Third parts need all 16 digits that the grid gets, whereas the bandwidth of 1/3 is
           // cut to 0.333333.
           w.setDouble("grid", 1e6 / 3 + static_cast<double>(i), i);
           w.setDouble("bandwidth", 1.0 / 3, i);
           w.setDouble("value", 0.5 * static_cast<double>(i), i);
           w.setDouble("stddev", 0, i);
           w.setDouble("pwr", 2, i);
           w.setInteger("count", 5 + i, i);
         }
         return chunkNode<CoreSweeperWave>({w});
       },
       "chunk;timestamp;size;fieldname;;\r\n"
       "0;60;2;bandwidth;0.333333;0.333333\r\n"
       "0;60;2;grid;333333.3333333333;333334.3333333333\r\n"
       "0;60;2;pwr;2;2\r\n"
       "0;60;2;stddev;0;0\r\n"
       "0;60;2;value;0;0.5\r\n"
       "0;60;2;count;5;6\r\n"},
  };
  return cases;
}

class CsvColumns : public CsvSaveTest {};

TEST_F(CsvColumns, EveryTypeWritesItsColumnsAndRecordsByteForByte) {
  // The cases share one save folder, and their differing names keep the files apart.
  for (const GoldenCase& c : goldenCases()) {
    const std::string path = std::string("/dev1/") + c.name;
    // Each case has a single chunk, hence the returned count of 1 however many records it holds.
    EXPECT_EQ(save(treeOf(path, c.node())), 1u) << c.name;
    EXPECT_EQ(read(std::string("dev1_") + c.name + "_00000.csv"), c.file) << c.name;
    // Nodes without the module-result mark have no chunk-header file.
    EXPECT_FALSE(exists(std::string("dev1_") + c.name + "_header_00000.csv")) << c.name;
  }
}

TEST_F(CsvColumns, SeparatorsOfAnyLengthAndTheEmptyOne) {
  CoreDioSample s;
  s.timestamp = 8, s.bits = 1;
  save(treeOf("/dev1/dio", chunkNode<CoreDioSample>({s})), "||");
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk||timestamp||bits\r\n0||8||1\r\n");
  // An empty separator is found in any text, so a plain search for it would quote each value; "a
  // b" must stay bare. The last two arguments are the chunk offset and the directory index, and
  // the read below uses the same index.
  save(treeOf("/dev1/words", chunkNode<CoreString>({CoreString{1, "a b"}})), "", 0, 1);
  EXPECT_EQ(read("dev1_words_00000.csv", 1), "chunktimestampvalue\r\n01a b\r\n");
}

TEST_F(CsvColumns, SweepGridColumnsCarrySixteenDigitsAndTheOthersSix) {
  // No timestamp is set, so the records below begin with chunk 0, timestamp 0 and size 1.
  CoreSweeperWave w(CoreSweeperWave::Impedance, 1, 0, 0, 0);
  w.setDouble("frequency", 1e6 / 3, 0);
  w.setDouble("frequencypwr", 1e6 / 3, 0);
  w.setDouble("frequencystddev", 1e6 / 3, 0);
  w.setDouble("realz", 1e6 / 3, 0);
  save(treeOf("/dev1/sweep", chunkNode<CoreSweeperWave>({w})));
  const std::string file = read("dev1_sweep_00000.csv");
  EXPECT_NE(file.find("\r\n0;0;1;frequency;333333.3333333333\r\n"), std::string::npos) << file;
  EXPECT_NE(file.find("\r\n0;0;1;frequencypwr;333333.3333333333\r\n"), std::string::npos);
  // The rule goes by the whole field name: frequency and frequencypwr get 16 digits, but
  // frequencystddev, despite its beginning, gets six.
  EXPECT_NE(file.find("\r\n0;0;1;frequencystddev;333333\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\n0;0;1;realz;333333\r\n"), std::string::npos);
  // Unsigned columns follow the double ones.
  EXPECT_LT(file.rfind(";realzstddev;"), file.find(";count;"));
}

TEST_F(CsvColumns, SpectraWriteTheirDoubleColumnsOnly) {
  // None of the values is filled in, so each field shows nan, and the timestamp set below is the
  // only number of its own.
  CoreSpectrumWave w(CoreSpectrumWave::FFT, 1);
  w.timestamp = 70;
  save(treeOf("/dev1/fft", chunkNode<CoreSpectrumWave>({w})));
  EXPECT_EQ(read("dev1_fft_00000.csv"),
            "chunk;timestamp;size;fieldname;\r\n"
            "0;70;1;filter;nan\r\n0;70;1;grid;nan\r\n0;70;1;r;nan\r\n0;70;1;x;nan\r\n0;70;1;y;nan\r\n");
}

TEST_F(CsvColumns, UnknownScopeSampleFormatIsLoggedAndWrittenWithoutSamples) {
  // The wave is otherwise a valid one with double samples; only its format number is changed, to
  // one the writer doesn't know.
  CoreScopeWave w = testing::scopeWave(0, 2);
  w.sampleformat = 3;
  test::LogCapture log;
  save(treeOf("/dev1/scope", chunkNode<CoreScopeWave>({w}, false, true)));
  const std::string file = read("dev1_scope_00000.csv");
  EXPECT_NE(file.find(";sampleformat;samplecount;wave\r\n"), std::string::npos);
  // The record stops after the format number 3 with an empty samplecount field, so neither a count
  // nor samples follow.
  EXPECT_NE(file.find(";14;2;1;2;3;3;\r\n"), std::string::npos) << file;
  // A single wave in one save gives two log messages.
  EXPECT_EQ(log.count("Unknown scope sample format 3 in CSVFile."), 2u);
}

TEST_F(CsvColumns, ScalarSettingsWriteTheirLastValueOncePerFileForEmptyChunks) {
  auto node = std::make_shared<qvData<CoreDouble>>(false);
  // Chunks 0 and 2 receive samples below, while 1 and 3 stay empty.
  node->growBy(4);
  auto chunk = node->chunks().begin();
  (*chunk)->samples = {CoreDouble(1, 0.5), CoreDouble(2, 1.5)};
  (*std::next(chunk, 2))->samples = {CoreDouble(3, 2.5)};
  // The last value has its own timestamp 9, which is out of order with the samples around it and
  // is written as it stands.
  node->storedLastValue() = CoreDouble(9, 7.0);
  save(treeOf("/dev1/setting", node));
  // Chunk 1 is empty and gives the last value; chunk 3 is empty too but the file has its last value.
  EXPECT_EQ(read("dev1_setting_00000.csv"), "chunk;timestamp;value\r\n0;1;0.5\r\n0;2;1.5\r\n1;9;7\r\n2;3;2.5\r\n");

  // Types without a last-value record skip empty chunks, and their chunk numbers go on.
  auto dio = std::make_shared<qvData<CoreDioSample>>(false);
  // The middle chunk stays empty. The third chunk is therefore written with number 1, unlike the
  // scalar node above, where the empty chunk used up a number through its last value.
  dio->growBy(3);
  dio->chunks().front()->samples = {CoreDioSample{}};
  dio->chunks().back()->samples = {CoreDioSample{}};
  save(treeOf("/dev1/dio", dio));
  EXPECT_EQ(read("dev1_dio_00000.csv"), "chunk;timestamp;bits\r\n0;0;0\r\n1;0;0\r\n");
}

}  // namespace
}  // namespace vexal
