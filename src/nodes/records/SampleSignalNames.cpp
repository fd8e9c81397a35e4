#include "nodes/records/SampleSignalNames.h"

#include <algorithm>
#include <array>

namespace vexal {

namespace {

// The readers of a name: subscriptions to demodulator (D) or impedance (I) samples, trigger sources (T).
constexpr uint8_t D = kDemodSubscription;
constexpr uint8_t I = kImpedanceSubscription;
constexpr uint8_t T = kTriggerSource;
constexpr uint8_t DT = D | T;
constexpr uint8_t IT = I | T;
constexpr uint8_t DI = D | I;
using K = SignalKind;

// Every name of a signal of demodulator and impedance samples, once. Subscriptions take the names of
// their kind of sample; trigger sources take the names of both kinds on either, and call the
// frequency "freq" where subscriptions call it "frequency".
// clang-format off
constexpr std::array kSignalNames{
    //              name         index kind                   readers
    SampleSignalName{"x",         0,  K::plain,              DT},
    SampleSignalName{"realz",     0,  K::plain,              IT},
    SampleSignalName{"y",         1,  K::plain,              DT},
    SampleSignalName{"imagz",     1,  K::plain,              IT},
    SampleSignalName{"r",         2,  K::plain,              DT},
    SampleSignalName{"absz",      2,  K::plain,              IT},
    SampleSignalName{"theta",     3,  K::angle,              DT},
    SampleSignalName{"angle",     3,  K::plain,              T},
    SampleSignalName{"phasez",    3,  K::angle,              IT},
    SampleSignalName{"df",        3,  K::frequencyDeviation, D},
    SampleSignalName{"frequency", 4,  K::plain,              DI},
    SampleSignalName{"freq",      4,  K::plain,              T},
    SampleSignalName{"phase",     5,  K::plain,              DT},
    SampleSignalName{"auxin0",    6,  K::plain,              DT},
    SampleSignalName{"param0",    6,  K::plain,              IT},
    SampleSignalName{"auxin1",    7,  K::plain,              DT},
    SampleSignalName{"param1",    7,  K::plain,              IT},
    SampleSignalName{"dio",       8,  K::plain,              DT},
    SampleSignalName{"trigger",   9,  K::plain,              D},
    SampleSignalName{"drive",     10, K::plain,              I},
    SampleSignalName{"bias",      11, K::plain,              I},
    SampleSignalName{"xiy",       0,  K::complex,            D},
    SampleSignalName{"z",         0,  K::complex,            I}};
// clang-format on

// The number of a bit that a kind of sample does not carry under a name.
constexpr int8_t no = -1;

// The field of trigger-stream samples that holds a bit, as the `selectSignal` index of its bit 0.
enum StreamField : uint8_t { noField = 0, triggerField = 100, awgTriggerField = 110, missedTriggersField = 120 };

// The trigger bits of demodulator and impedance samples and of counter samples are in their trigger
// field, read by `selectSignal` from this index on.
constexpr uint64_t kTriggerFieldIndex = 100;

struct TriggerBitName {
  std::string_view name;
  int8_t sampleBit;   // of demodulator and impedance samples
  int8_t counterBit;  // of counter samples
  int8_t streamBit;   // of trigger-stream samples, in `streamField`
  StreamField streamField;
};

// Every name of a trigger bit, once, with its bit in each kind of sample that carries it. The first
// four inputs are not in numeric order in demodulator, impedance and counter samples (trigin3 is
// bit 0, trigin1 bit 2); the high-density inputs of counters lie over the same bits.
// clang-format off
constexpr std::array kTriggerBitNames{
    //            name               demod/imp counter stream  stream field
    TriggerBitName{"trigin1",         2,        2,      0,     triggerField},
    TriggerBitName{"trigin2",         3,        3,      1,     triggerField},
    TriggerBitName{"trigin3",         0,        0,      2,     triggerField},
    TriggerBitName{"trigin4",         1,        1,      3,     triggerField},
    TriggerBitName{"trigin5",         no,       no,     4,     triggerField},
    TriggerBitName{"trigin6",         no,       no,     5,     triggerField},
    TriggerBitName{"trigin7",         no,       no,     6,     triggerField},
    TriggerBitName{"trigin8",         no,       no,     7,     triggerField},
    TriggerBitName{"trigdio0",        0,        no,     no,    noField},
    TriggerBitName{"trigdio1",        1,        no,     no,    noField},
    TriggerBitName{"trigout1",        6,        no,     no,    noField},
    TriggerBitName{"trigout2",        7,        no,     no,    noField},
    TriggerBitName{"trigout3",        4,        no,     no,    noField},
    TriggerBitName{"trigout4",        5,        no,     no,    noField},
    TriggerBitName{"trigdemod1phase", 8,        no,     no,    noField},
    TriggerBitName{"trigdemod4phase", 8,        no,     no,    noField},
    TriggerBitName{"trigdemod2phase", 9,        no,     no,    noField},
    TriggerBitName{"trigdemod8phase", 9,        no,     no,    noField},
    TriggerBitName{"trigawgtrig1",    10,       10,     0,     awgTriggerField},
    TriggerBitName{"trigawgtrig2",    11,       11,     1,     awgTriggerField},
    TriggerBitName{"trigawgtrig3",    12,       12,     2,     awgTriggerField},
    TriggerBitName{"trigawgtrig4",    13,       13,     3,     awgTriggerField},
    TriggerBitName{"trigawgmarker1",  14,       no,     no,    noField},
    TriggerBitName{"trigawgmarker2",  15,       no,     no,    noField},
    TriggerBitName{"trigawgmarker3",  16,       no,     no,    noField},
    TriggerBitName{"trigawgmarker4",  17,       no,     no,    noField},
    TriggerBitName{"triginhd1",       no,       0,      no,    noField},
    TriggerBitName{"triginhd2",       no,       1,      no,    noField},
    TriggerBitName{"triginhd3",       no,       2,      no,    noField},
    TriggerBitName{"triginhd4",       no,       3,      no,    noField},
    TriggerBitName{"triginhd5",       no,       4,      no,    noField},
    TriggerBitName{"triginhd6",       no,       5,      no,    noField},
    TriggerBitName{"triginhd7",       no,       6,      no,    noField},
    TriggerBitName{"triginhd8",       no,       7,      no,    noField},
    TriggerBitName{"trigmiss1",       no,       no,     0,     missedTriggersField},
    TriggerBitName{"trigmiss2",       no,       no,     1,     missedTriggersField},
    TriggerBitName{"trigmiss3",       no,       no,     2,     missedTriggersField},
    TriggerBitName{"trigmiss4",       no,       no,     3,     missedTriggersField},
    TriggerBitName{"trigmiss5",       no,       no,     4,     missedTriggersField},
    TriggerBitName{"trigmiss6",       no,       no,     5,     missedTriggersField},
    TriggerBitName{"trigmiss7",       no,       no,     6,     missedTriggersField},
    TriggerBitName{"trigmiss8",       no,       no,     7,     missedTriggersField}};
// clang-format on

const TriggerBitName* triggerBitName(std::string_view name) {
  const auto it = std::find_if(kTriggerBitNames.begin(), kTriggerBitNames.end(),
                               [&](const TriggerBitName& e) { return e.name == name; });
  return it == kTriggerBitNames.end() ? nullptr : &*it;
}

std::optional<TriggerBit> bitAt(int8_t bit, uint64_t firstIndex) {
  if (bit == no) return std::nullopt;
  return TriggerBit{static_cast<unsigned>(bit), firstIndex + static_cast<uint64_t>(bit)};
}

}  // namespace

const SampleSignalName* sampleSignalName(std::string_view name, SignalNameReader reader) {
  const auto it = std::find_if(kSignalNames.begin(), kSignalNames.end(),
                               [&](const SampleSignalName& e) { return e.name == name && (e.readers & reader) != 0; });
  return it == kSignalNames.end() ? nullptr : &*it;
}

std::optional<TriggerBit> sampleTriggerBit(std::string_view name) {
  const TriggerBitName* e = triggerBitName(name);
  return e ? bitAt(e->sampleBit, kTriggerFieldIndex) : std::nullopt;
}

std::optional<TriggerBit> counterTriggerBit(std::string_view name) {
  const TriggerBitName* e = triggerBitName(name);
  return e ? bitAt(e->counterBit, kTriggerFieldIndex) : std::nullopt;
}

std::optional<TriggerBit> triggerStreamBit(std::string_view name) {
  const TriggerBitName* e = triggerBitName(name);
  return e ? bitAt(e->streamBit, e->streamField) : std::nullopt;
}

}  // namespace vexal
