/*
 * Checks which detector class makeTrigger creates for each listed pair of value type and trigger
 * type. A table holds the expected class per pair, and chosen() builds a real detector and reports
 * its dynamic type for comparison. Both the data acquisition and the recorder selection are
 * compared with the same table, except for the value types the recorder refuses. The remaining
 * test covers value types that both selections reject with an exception.
 */
#include "trigger/TriggerFactory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <typeindex>
#include <vector>

#include "foundation/Exceptions.h"
#include "qvAPITypes.h"
#include "support/ThrownText.h"
#include "trigger/LevelTriggers.h"
#include "trigger/StateTriggers.h"

namespace vexal {
namespace {

using Kind = std::type_index;
// Expected where no specialised detector exists for a pair: the created object is then exactly a
// qvTrigger, not a class derived from it.
const Kind kBase = typeid(qvTrigger);

template <template <typename> class D, typename T>
Kind k() {
  return typeid(D<T>);
}

// type_index has no default constructor, so a row must spell out all eight entries; leaving one
// out does not compile.
struct Row {
  std::vector<uint32_t> valueTypes;
  std::array<Kind, 8> byType;  // trigger types 1 edge ... 8 event count
};

// The data acquisition module's choice by value type and trigger type.
std::vector<Row> dataAcquisitionTable() {
  const Kind b = kBase;
  // The position in byType is the trigger type minus 1: value type 46 with trigger type 8 reads
  // entry 7, the event count detector.
  return {
      {{1, 32}, {k<qvAnalogTrigger, double>(), b, b, b, k<qvChangeTrigger, double>(), b, b, b}},
      {{2, 33}, {k<qvAnalogTrigger, int64_t>(), b, b, b, k<qvChangeTrigger, int64_t>(), b, b, b}},
      {{3},
       {k<qvAnalogTrigger, CoreDemodSample>(), k<qvDigitalTrigger, CoreDemodSample>(),
        k<qvPulseTrigger, CoreDemodSample>(), k<qvTrackingEdgeTrigger, CoreDemodSample>(), b,
        k<qvHWTrigger, CoreDemodSample>(), k<qvTrackingPulseTrigger, CoreDemodSample>(), b}},
      {{5},
       {k<qvAnalogTrigger, CoreAuxInSample>(), b, k<qvPulseTrigger, CoreAuxInSample>(),
        k<qvTrackingEdgeTrigger, CoreAuxInSample>(), b, b, k<qvTrackingPulseTrigger, CoreAuxInSample>(), b}},
      {{6}, {b, k<qvDigitalTrigger, CoreDioSample>(), b, b, b, b, b, b}},
      {{68},
       {k<qvAnalogTrigger, CoreImpedanceSample>(), k<qvDigitalTrigger, CoreImpedanceSample>(),
        k<qvPulseTrigger, CoreImpedanceSample>(), k<qvTrackingEdgeTrigger, CoreImpedanceSample>(), b,
        k<qvHWTrigger, CoreImpedanceSample>(), k<qvTrackingPulseTrigger, CoreImpedanceSample>(), b}},
      {{46}, {b, b, b, b, b, k<qvHWTrigger, CoreCounterSample>(), b, k<qvEventCountTrigger, CoreCounterSample>()}},
      {{4, 35, 36}, {k<qvAnalogTrigger, CoreScopeWave>(), b, b, b, b, b, b, b}},
      {{8}, {k<qvAnalogTrigger, CorePwaWave>(), b, b, b, b, b, b, b}},
      {{47}, {b, b, b, b, b, b, b, b}},  // filled below: the hardware detector whatever the type
      {{7, 16, 34, 38, 48, 50, 67}, {b, b, b, b, b, b, b, b}},
  };
}

Kind chosen(TriggerSelection selection, uint32_t valueType, int64_t type) {
  // Declared before the detector, which is handed its address, so the settings are destroyed last.
  TriggerSettings settings(0);
  settings.type = type;
  const std::shared_ptr<qvTrigger> detector = makeTrigger(selection, valueType, 1e-6, &settings);
  return typeid(*detector);
}

TEST(TriggerFactory, ChoosesTheDataAcquisitionDetectorByValueTypeAndTriggerType) {
  std::vector<Row> table = dataAcquisitionTable();
  // Index 9 is the row of value type 47. Inserting or removing a row above it in the table shifts
  // this index.
  table[9].byType.fill(k<qvHWTrigger, CoreTriggerSample>());
  for (const Row& row : table) {
    for (const uint32_t valueType : row.valueTypes) {
      for (int64_t type = 1; type <= 8; ++type) {
        EXPECT_EQ(chosen(TriggerSelection::dataAcquisition, valueType, type), row.byType[type - 1])
            << "value type " << valueType << ", trigger type " << type;
      }
    }
  }
}

TEST(TriggerFactory, TheRecorderRefusesComplexValuesAndTriggerSamples) {
  for (const Row& row : dataAcquisitionTable()) {
    for (const uint32_t valueType : row.valueTypes) {
      // Skipped by value rather than by row, because 34 shares its row with types the recorder
      // accepts. Skipping 47 also keeps its placeholder entries from being compared.
      if (valueType == 34 || valueType == 47) continue;
      for (int64_t type = 1; type <= 8; ++type)
        EXPECT_EQ(chosen(TriggerSelection::recorder, valueType, type), row.byType[type - 1]) << valueType;
    }
  }
  for (const uint32_t valueType : {34u, 47u}) {
    EXPECT_EQ(test::thrownText<QVException>([&] { chosen(TriggerSelection::recorder, valueType, 1); }),
              "Unknown event type.");
  }
}

TEST(TriggerFactory, UnknownValueTypesThrow) {
  // The gaps beside known types matter here: 67 and 68 are in the table, while 65 and 69 must
  // throw.
  for (const uint32_t valueType : {0u, 64u, 65u, 69u, 70u, 71u, 72u, 99u}) {
    for (const TriggerSelection selection : {TriggerSelection::dataAcquisition, TriggerSelection::recorder}) {
      EXPECT_EQ(test::thrownText<QVException>([&] { chosen(selection, valueType, 1); }), "Unknown event type.")
          << valueType;
    }
  }
}

}  // namespace
}  // namespace vexal
