// Sample records built from the C layouts of polled events, and signal selection by index.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Exceptions.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/records/SelectSignal.h"
#include "nodes/support/EventBuilder.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::EventBuilder;

TEST(SampleRecordDecoding, DemodSampleFieldsFromSecondElement) {
  EventBuilder b(3, 2);
  // One demodulator sample takes 64 bytes, so element 1 starts at byte 64. Element 0 is left
  // unset, and a constructor that ignored its index would miss the values below.
  const std::size_t e = 64;
  b.put<uint64_t>(e + 0, 1234)
      .put(e + 8, 1.5)
      .put(e + 16, -2.5)
      .put(e + 24, 1e6)
      .put(e + 32, 0.25)
      .put<uint32_t>(e + 40, 0xA5)
      .put<uint32_t>(e + 44, 0x00040001)
      .put(e + 48, 3.5)
      .put(e + 56, 4.5);
  const CoreDemodSample s(b.payload(), 1);
  EXPECT_EQ(s.timestamp, 1234u);
  EXPECT_EQ(s.x, 1.5);
  EXPECT_EQ(s.y, -2.5);
  EXPECT_EQ(s.frequency, 1e6);
  EXPECT_EQ(s.phase, 0.25);
  EXPECT_EQ(s.dio, 0xA5u);
  EXPECT_EQ(s.trigger, 0x00040001u);
  EXPECT_EQ(s.auxin0, 3.5);
  EXPECT_EQ(s.auxin1, 4.5);
}

TEST(SampleRecordDecoding, ImpedanceSampleFields) {
  EventBuilder b(68);
  // Each field gets a number of its own, so two fields read from each other's place would show up
  // as a mismatch.
  b.put<uint64_t>(0, 7)
      .put(8, 1.0)
      .put(16, 2.0)
      .put(24, 3.0)
      .put(32, 4.0)
      .put<uint32_t>(40, 5)
      .put<uint32_t>(44, 6)
      .put(48, 7.0)
      .put(56, 8.0)
      .put(64, 9.0)
      .put(72, 10.0);
  const CoreImpedanceSample s(b.payload(), 0);
  EXPECT_EQ(s.timestamp, 7u);
  EXPECT_EQ(s.realz, 1.0);
  EXPECT_EQ(s.imagz, 2.0);
  EXPECT_EQ(s.frequency, 3.0);
  EXPECT_EQ(s.phase, 4.0);
  EXPECT_EQ(s.flags, 5u);
  EXPECT_EQ(s.trigger, 6u);
  EXPECT_EQ(s.param0, 7.0);
  EXPECT_EQ(s.param1, 8.0);
  EXPECT_EQ(s.drive, 9.0);
  EXPECT_EQ(s.bias, 10.0);
  // Both results derive from realz = 1 and imagz = 2: the magnitude is the root of 1 + 4, and the
  // angle is atan2 of imaginary over real part. phaseZ() is thus independent of the stored phase,
  // which is 4 here.
  EXPECT_DOUBLE_EQ(s.absZ(), std::sqrt(5.0));
  EXPECT_DOUBLE_EQ(s.phaseZ(), std::atan2(2.0, 1.0));
}

TEST(SampleRecordDecoding, SmallRecordsFields) {
  EventBuilder aux(5, 1);
  aux.put<uint64_t>(0, 11).put(8, 0.5).put(16, -0.5);
  const CoreAuxInSample a(aux.payload(), 0);
  EXPECT_EQ(a.timestamp, 11u);
  EXPECT_EQ(a.ch0, 0.5);
  EXPECT_EQ(a.ch1, -0.5);

  EventBuilder dio(6, 1);
  // Bytes 12 to 15 lie behind the 32-bit field and are filled on purpose. Reading more than four
  // bytes for bits would mix 0xDEAD into the result.
  dio.put<uint64_t>(0, 12).put<uint32_t>(8, 0xFFFF0000u).put<uint32_t>(12, 0xDEAD);
  const CoreDioSample d(dio.payload(), 0);
  EXPECT_EQ(d.timestamp, 12u);
  EXPECT_EQ(d.bits, 0xFFFF0000u);

  EventBuilder counter(46, 1);
  // The counter is signed: all 32 bits set must decode to -1, and selectSignal must give -1.0 and
  // not 4294967295.
  counter.put<uint64_t>(0, 13).put<uint32_t>(8, 0xFFFFFFFFu).put<uint32_t>(12, 3);
  const CoreCounterSample c(counter.payload(), 0);
  EXPECT_EQ(c.timestamp, 13u);
  EXPECT_EQ(c.counter, -1);
  EXPECT_EQ(c.trigger, 3u);
  EXPECT_EQ(selectSignal(c, 0), -1.0);

  EventBuilder trig(47, 1);
  // The fields end at byte 36. The final size(40) adds the four bytes behind them, because an
  // element that is not there in full is refused.
  trig.put<uint64_t>(0, 14)
      .put<uint64_t>(8, 15)
      .put<uint32_t>(16, 1)
      .put<uint32_t>(20, 2)
      .put<uint32_t>(24, 3)
      .put<uint32_t>(28, 4)
      .put<uint32_t>(32, 5)
      .size(40);
  const CoreTriggerSample t(trig.payload(), 0);
  EXPECT_EQ(t.timestamp, 14u);
  EXPECT_EQ(t.sampletick, 15u);
  EXPECT_EQ(t.trigger, 1u);
  EXPECT_EQ(t.missedtriggers, 2u);
  EXPECT_EQ(t.awgtrigger, 3u);
  EXPECT_EQ(t.dio, 4u);
  EXPECT_EQ(t.sequenceindex, 5u);
}

TEST(SampleRecordDecoding, ScalarRecordsFields) {
  EventBuilder dbl(32, 1);
  dbl.put<uint64_t>(0, 21).put(8, 2.75);
  const CoreDouble d(dbl.payload(), 0);
  EXPECT_EQ(d.timestamp, 21u);
  EXPECT_EQ(d.value, 2.75);

  EventBuilder integer(33, 1);
  // A negative value checks that the 64-bit integer keeps its sign on decoding.
  integer.put<uint64_t>(0, 22).put<int64_t>(8, -9);
  const CoreInteger i(integer.payload(), 0);
  EXPECT_EQ(i.timestamp, 22u);
  EXPECT_EQ(i.value, -9);

  EventBuilder cplx(34, 1);
  cplx.put<uint64_t>(0, 23).put(8, 1.25).put(16, -1.25);
  const CoreComplex c(cplx.payload(), 0);
  EXPECT_EQ(c.timestamp, 23u);
  EXPECT_EQ(c.real(), 1.25);
  EXPECT_EQ(c.imag(), -1.25);

  EventBuilder reply(50, 1);
  // Command and result code are two 16-bit fields at 16 and 18, in front of the tag at 20. The
  // result code is unsigned, so 0xFFFF has to come out as 65535 and not as -1.
  reply.put<uint64_t>(0, 24).put<uint64_t>(8, 25).put<uint16_t>(16, 7).put<uint16_t>(18, 0xFFFF).put<uint32_t>(20, 99);
  const CoreAsyncReply r(reply.payload(), 0);
  EXPECT_EQ(r.timestamp, 24u);
  EXPECT_EQ(r.sampletimestamp, 25u);
  EXPECT_EQ(r.command, 7u);
  EXPECT_EQ(r.resultcode, 65535u);
  EXPECT_EQ(r.tag, 99u);
}

TEST(SampleRecordDecoding, ByteArraysKeepEveryByte) {
  EventBuilder plain(7);
  // The array is a 32-bit length at 0 followed by its bytes at 4. The length decides where the
  // value ends, so the NUL in the middle must survive; the expected string needs its explicit
  // length 3 for the same reason.
  plain.put<uint32_t>(0, 3).bytes(4, "a\0b", 3);
  const CoreString s = CoreString::fromByteArray(plain.payload());
  EXPECT_EQ(s.timestamp, 0u);
  EXPECT_EQ(s.value, std::string("a\0b", 3));

  EventBuilder stamped(38);
  // With a timestamp in front everything moves by 8 bytes: the length is at 8 and the bytes start
  // at 12.
  stamped.put<uint64_t>(0, 77).put<uint32_t>(8, 2).bytes(12, "xy", 2);
  const CoreString t = CoreString::fromByteArrayWithTimestamp(stamped.payload());
  EXPECT_EQ(t.timestamp, 77u);
  EXPECT_EQ(t.value, "xy");
}

TEST(SampleRecordDecoding, ByteArrayLongerThanItsEventIsRefused) {
  EventBuilder b(7);
  // Four length bytes and three data bytes make the 7 bytes of the message, while the length field
  // announces 1000. The text names both numbers.
  b.put<uint32_t>(0, 1000).bytes(4, "abc", 3);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { CoreString::fromByteArray(b.payload()); }),
            "Event data of 7 bytes is too short for a byte array of 1000 bytes.");
  EventBuilder stamped(38);
  // The largest 32-bit length guards the arithmetic of the check: 12 + 0xFFFFFFFF wraps to 11 in
  // 32 bits, which would seem to fit into the 12 bytes present.
  stamped.put<uint64_t>(0, 1).put<uint32_t>(8, 0xFFFFFFFFu);
  EXPECT_THROW(CoreString::fromByteArrayWithTimestamp(stamped.payload()), QVAPIException);
  // With no data at all even the length field is missing, so the refusal has to come before the
  // length is read.
  EventBuilder empty(38, 0);
  EXPECT_THROW(CoreString::fromByteArrayWithTimestamp(empty.payload()), QVAPIException);
}

TEST(SampleRecordDecoding, TreeChangeNamesStopAtNulOrFieldEnd) {
  EventBuilder old(16, 2);
  // An old record is 36 bytes: a 32-bit action and a name field of 32 bytes. The 8 bytes copied
  // here are the 7 characters and their terminator, and the second record starts at 36 with its
  // name at 40.
  old.put<uint32_t>(0, 1).bytes(4, "/dev1/a", 8);
  old.put<uint32_t>(36, 2);
  const std::string full(32, 'n');  // no terminator inside the field
  old.bytes(40, full.data(), 32);
  EXPECT_EQ(CoreTreeChange::fromOldRecord(old.payload(), 0).name, "/dev1/a");
  const CoreTreeChange second = CoreTreeChange::fromOldRecord(old.payload(), 1);
  EXPECT_EQ(second.action, 2u);
  // The old record has no timestamp, so the field reads zero.
  EXPECT_EQ(second.timestamp, 0u);
  EXPECT_EQ(second.name, full);

  EventBuilder stamped(48, 1);
  // The stamped record has its name at 12, and 36 characters fill it up to byte 48 without a
  // terminator. Reading on until a NUL would run past the data.
  const std::string wide(36, 'w');
  stamped.put<uint64_t>(0, 5).put<uint32_t>(8, 3).bytes(12, wide.data(), 36);
  const CoreTreeChange t = CoreTreeChange::fromRecord(stamped.payload(), 0);
  EXPECT_EQ(t.timestamp, 5u);
  EXPECT_EQ(t.action, 3u);
  EXPECT_EQ(t.name, wide);
}

TEST(SampleRecordDecoding, PwaWaveHeadAndBins) {
  EventBuilder b(8);
  // The head takes 48 bytes, with the number of bins, 2, at offset 28. The bins follow directly
  // behind it.
  b.put<uint64_t>(0, 31)
      .put<uint64_t>(8, 32)
      .put<uint32_t>(16, 33)
      .put<uint32_t>(20, 34)
      .put<uint32_t>(24, 35)
      .put<uint32_t>(28, 2)
      .put(32, 36.5)
      .put<uint8_t>(40, 1)
      .put<uint8_t>(41, 2)
      .put<uint8_t>(42, 3)
      .put<uint8_t>(43, 4);
  // A bin holds three doubles and a 32-bit count, 28 bytes in all, but bins lie 32 bytes apart:
  // the first starts at 48, the second at 80, and size(112) completes the second.
  b.put(48, 0.1).put(56, 0.2).put(64, 0.3).put<uint32_t>(72, 40);
  b.put(80, 1.1).put(88, 1.2).put(96, 1.3).put<uint32_t>(104, 41).size(112);
  const CorePwaWave w(b.payload());
  EXPECT_EQ(w.timestamp, 31u);
  EXPECT_EQ(w.samplecount, 32u);
  EXPECT_EQ(w.inputselect, 33u);
  EXPECT_EQ(w.oscselect, 34u);
  EXPECT_EQ(w.harmonic, 35u);
  EXPECT_EQ(w.frequency, 36.5);
  EXPECT_EQ(w.type, 1);
  EXPECT_EQ(w.mode, 2);
  EXPECT_EQ(w.overflow, 3);
  EXPECT_EQ(w.commensurable, 4);
  ASSERT_EQ(w.bins.size(), 2u);
  EXPECT_EQ(w.bins[1].binphase, 1.1);
  EXPECT_EQ(w.bins[1].x, 1.2);
  EXPECT_EQ(w.bins[1].y, 1.3);
  EXPECT_EQ(w.bins[1].countbin, 41u);
  // The bins built above hold no values for extra0 and extra1, and NaN marks them as not given.
  EXPECT_TRUE(std::isnan(w.bins[0].extra0) && std::isnan(w.bins[0].extra1));

  b.size(100);  // the second bin is cut off
  // Two bins need 48 + 2 * 32 = 112 bytes and 100 are left. The wave is refused as a whole and not
  // shortened to the one complete bin.
  EXPECT_THROW(CorePwaWave{b.payload()}, QVAPIException);

  EventBuilder none(8);
  // A head of 48 bytes that announces zero bins is a complete event. The harmonic of 4 in it must
  // also replace the default of 1 that a wave built without an event has.
  none.put<uint64_t>(0, 9).put<uint32_t>(24, 4).put<uint32_t>(28, 0).size(48);
  const CorePwaWave empty(none.payload());
  EXPECT_TRUE(empty.bins.empty());
  EXPECT_EQ(empty.harmonic, 4u);
  EXPECT_EQ(CorePwaWave().harmonic, 1u);
}

TEST(SampleRecordDecoding, ElementOutsideTheDataIsRefused) {
  EventBuilder b(3, 2);
  // The data is one byte short of two elements. The check goes by element, so element 0 can still
  // be read while element 1 is refused.
  b.put<uint64_t>(0, 1).size(64 + 63);
  EXPECT_NO_THROW(CoreDemodSample(b.payload(), 0));
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { CoreDemodSample(b.payload(), 1); }),
            "Event data of 127 bytes holds no element 1 of 64 bytes.");
}

TEST(SampleRecordDefaults, MissingValuesAreNaNAndZero) {
  const CoreDemodSample demod;
  // Indexes 0 to 7 are floating-point signals. 2 and 3 are computed from x and y, so they inherit
  // the NaN of these. The integers behind 8 and 9 have no NaN and default to zero.
  for (uint64_t i = 0; i <= 7; ++i) EXPECT_TRUE(std::isnan(selectSignal(demod, i))) << i;
  EXPECT_EQ(selectSignal(demod, 8), 0.0);
  EXPECT_EQ(selectSignal(demod, 9), 0.0);
  // Only the real part of a default complex value is NaN; the imaginary part is zero.
  const CoreComplex complex;
  EXPECT_TRUE(std::isnan(selectSignal(complex, 0)));
  EXPECT_EQ(selectSignal(complex, 1), 0.0);
  // NaN compares unequal even to itself, so the bits are compared. The pattern is the quiet NaN
  // with a clear sign and no further payload bits.
  uint64_t bits;
  const double nan = CoreDouble().value;
  std::memcpy(&bits, &nan, sizeof bits);
  EXPECT_EQ(bits, 0x7FF8000000000000u);
}

struct SelectCase {
  uint64_t index;
  double expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SelectCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << "index " << c.index; }

class DemodSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(DemodSelection, SelectsTheSignalOfTheIndex) {
  CoreDemodSample s;
  s.x = 3.0;
  s.y = 4.0;
  s.frequency = 10.0;
  s.phase = 11.0;
  s.auxin0 = 12.0;
  s.auxin1 = 13.0;
  s.dio = 14;
  // Bits 18 and 0 are set, which makes 262144 + 1 = 262145 for the whole word at index 9. Indexes
  // from 100 select single bits: 100 is bit 0 and 118 is bit 18. Bit 0 of dio is clear, so index
  // 100 cannot be reading dio by mistake.
  s.trigger = 0x00040001;
  EXPECT_DOUBLE_EQ(selectSignal(s, GetParam().index), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DemodSelection,
                         ::testing::Values(SelectCase{0, 3.0}, SelectCase{1, 4.0}, SelectCase{2, 5.0},
                                           SelectCase{3, std::atan2(4.0, 3.0)}, SelectCase{4, 10.0},
                                           SelectCase{5, 11.0}, SelectCase{6, 12.0}, SelectCase{7, 13.0},
                                           SelectCase{8, 14.0}, SelectCase{9, 262145.0}, SelectCase{100, 1.0},
                                           SelectCase{101, 0.0}, SelectCase{117, 0.0}, SelectCase{118, 1.0}));

TEST(SignalSelection, ImpedanceCounterAuxComplexTables) {
  CoreImpedanceSample z;
  z.realz = 3;
  z.imagz = 4;
  z.frequency = 5;
  z.phase = 6;
  z.param0 = 7;
  z.param1 = 8;
  z.flags = 9;
  z.trigger = 1u << 5;
  z.drive = 10;
  z.bias = 11;
  // The position in this array is the signal index. 2 and 3 are magnitude and angle of 3 + 4i, and
  // the parameters at 6 and 7 come before flags and trigger, unlike in the event layout. The
  // trigger word 1 << 5 reads as 32 at index 9 and as a single bit at 105.
  const double expected[] = {3, 4, 5, std::atan2(4.0, 3.0), 5, 6, 7, 8, 9, 32, 10, 11};
  for (uint64_t i = 0; i < 12; ++i) EXPECT_DOUBLE_EQ(selectSignal(z, i), expected[i]) << i;
  EXPECT_EQ(selectSignal(z, 105), 1.0);

  CoreCounterSample c;
  c.counter = -7;
  c.trigger = 2;
  EXPECT_EQ(selectSignal(c, 0), -7.0);
  EXPECT_EQ(selectSignal(c, 1), 2.0);
  EXPECT_EQ(selectSignal(c, 101), 1.0);

  CoreAuxInSample a;
  a.ch0 = 1;
  a.ch1 = 2;
  EXPECT_EQ(selectSignal(a, 0), 1.0);
  EXPECT_EQ(selectSignal(a, 1), 2.0);

  CoreComplex x;
  x.value = {3.0, 4.0};
  EXPECT_EQ(selectSignal(x, 2), 5.0);
  EXPECT_DOUBLE_EQ(selectSignal(x, 3), std::atan2(4.0, 3.0));

  CoreDioSample d;
  d.bits = 9;
  CoreInteger i(-4);
  CoreDouble v(2.5);
  // These records have one signal, so the index is ignored: even 1000 yields the value where other
  // records would raise an exception.
  for (uint64_t index : {0u, 55u, 1000u}) {
    EXPECT_EQ(selectSignal(d, index), 9.0);
    EXPECT_EQ(selectSignal(i, index), -4.0);
    EXPECT_EQ(selectSignal(v, index), 2.5);
  }
}

TEST(SignalSelection, TriggerSampleHasItsOwnBitRanges) {
  CoreTriggerSample t;
  t.trigger = 0x80;
  t.dio = 6;
  t.sequenceindex = 7;
  t.awgtrigger = 0x8;
  t.missedtriggers = 0x1;
  EXPECT_EQ(selectSignal(t, 0), 128.0);
  EXPECT_EQ(selectSignal(t, 1), 6.0);
  EXPECT_EQ(selectSignal(t, 2), 7.0);
  // Three words share the indexes from 100 on: 107 is bit 7 of trigger, 113 is bit 3 of awgtrigger
  // counted from 110, and 120 is bit 0 of missedtriggers.
  EXPECT_EQ(selectSignal(t, 107), 1.0);
  EXPECT_EQ(selectSignal(t, 113), 1.0);
  EXPECT_EQ(selectSignal(t, 120), 1.0);
}

struct IllegalCase {
  const char* record;
  uint64_t index;
  const char* message;
};

// The cases of one suite share a parameter type, so the record type travels as text and is chosen
// here. Default records are enough because the index alone decides about the exception. A name not
// listed falls through to the PWA wave.
double selectFor(const std::string& record, uint64_t index) {
  if (record == "demod") return selectSignal(CoreDemodSample(), index);
  if (record == "impedance") return selectSignal(CoreImpedanceSample(), index);
  if (record == "counter") return selectSignal(CoreCounterSample(), index);
  if (record == "trigger") return selectSignal(CoreTriggerSample(), index);
  if (record == "auxin") return selectSignal(CoreAuxInSample(), index);
  if (record == "complex") return selectSignal(CoreComplex(), index);
  return selectSignal(CorePwaWave(), index);
}

void PrintTo(const IllegalCase& c, std::ostream* os) { *os << c.record << " " << c.index; }

class IllegalSelection : public ::testing::TestWithParam<IllegalCase> {};

TEST_P(IllegalSelection, RaisesTheIllegalIndexText) {
  try {
    selectFor(GetParam().record, GetParam().index);
    // Reached when nothing was thrown. FAIL() records the failure and returns, so the catch block
    // does not see it.
    FAIL() << "no exception";
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
    EXPECT_EQ(e.errorCode(), 0x8000);
  }
}

// The indexes sit on the edges of the valid ranges: 10 follows the last plain demodulator signal,
// 119 the last trigger bit, and 108 and 114 close the two ranges of the trigger sample. The PWA
// text carries no number.
INSTANTIATE_TEST_SUITE_P(Table, IllegalSelection,
                         ::testing::Values(IllegalCase{"demod", 50, "Illegal signal index 50."},
                                           IllegalCase{"demod", 119, "Illegal signal index 119."},
                                           IllegalCase{"demod", 10, "Illegal signal index 10."},
                                           IllegalCase{"impedance", 12, "Illegal signal index 12."},
                                           IllegalCase{"counter", 2, "Illegal signal index 2."},
                                           IllegalCase{"trigger", 108, "Illegal signal index 108."},
                                           IllegalCase{"trigger", 114, "Illegal signal index 114."},
                                           IllegalCase{"trigger", 3, "Illegal signal index 3."},
                                           IllegalCase{"auxin", 2, "Illegal signal index 2."},
                                           IllegalCase{"complex", 4, "Illegal signal index 4."},
                                           IllegalCase{"pwa", 10, "Illegal signal index."}));

TEST(SignalSelection, PwaHeaderFields) {
  CorePwaWave w;
  w.timestamp = 1;
  w.samplecount = 2;
  w.frequency = 3;
  w.inputselect = 4;
  w.oscselect = 5;
  w.harmonic = 6;
  w.type = 7;
  w.mode = 8;
  w.overflow = 9;
  w.commensurable = 10;
  // The members are set in index order, so signal i must read i + 1. frequency comes third here
  // although the event stores it behind harmonic.
  for (uint64_t i = 0; i <= 9; ++i) EXPECT_EQ(selectSignal(w, i), static_cast<double>(i + 1));
}

}  // namespace
}  // namespace vexal
