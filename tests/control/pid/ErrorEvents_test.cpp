// The tuner's gathering of PID error samples from polled events.
#include "control/pid/ErrorEvents.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace vexal::pid {
namespace {

constexpr const char* kErrorPath = "/dev1/pids/0/stream/error";

/// An event of the given node whose data are the doubles of `words`.
std::unique_ptr<QVEvent> eventOf(uint32_t valueType, uint32_t count, const char* path,
                                 const std::vector<double>& words) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = valueType;
  event->count = count;
  std::strncpy(event->path, path, sizeof event->path);
  // An empty vector may have no data pointer, which memcpy must not be given.
  if (!words.empty()) std::memcpy(event->data, words.data(), words.size() * sizeof(double));
  return event;
}

TEST(ErrorEvents, ValuesAreTakenFromTheErrorStreamOnly) {
  const struct Case {
    const char* what;
    uint32_t valueType;
    uint32_t count;
    const char* path;
    uint64_t wanted;
    uint64_t taken;
    double cost;
  } cases[] = {
      {"plain doubles", QV_VALUE_TYPE_DOUBLE_DATA, 4, kErrorPath, 100, 4, 1.25 * 1.25 + 2.5 * 2.5},
      {"time stamp and value records", QV_VALUE_TYPE_DOUBLE_DATA_TS, 2, kErrorPath, 100, 2, 1.0 + 9.0},
      {"path in upper case", QV_VALUE_TYPE_DOUBLE_DATA_TS, 2, "/DEV1/PIDS/0/STREAM/ERROR", 100, 2, 1.0 + 9.0},
      {"values beyond the wanted count dropped", QV_VALUE_TYPE_DOUBLE_DATA, 4, kErrorPath, 3, 3, 4.0 / 9.0 + 4.0},
      {"another node", QV_VALUE_TYPE_DOUBLE_DATA, 4, "/dev1/pids/1/stream/error", 100, 0, 0.0},
      {"no value type", 0, 4, kErrorPath, 100, 0, 0.0},
      {"no values", QV_VALUE_TYPE_DOUBLE_DATA, 0, kErrorPath, 100, 0, 0.0},
  };
  for (const Case& c : cases) {
    const auto event = eventOf(c.valueType, c.count, c.path, {1.0, 2.0, 3.0, 4.0});
    ErrorStatistics statistics;
    addErrorSamples(*event, kErrorPath, c.wanted, statistics);
    EXPECT_EQ(statistics.count(), c.taken) << c.what;
    // The squared population variance plus the squared mean of the values taken.
    if (c.taken > 0) {
      EXPECT_DOUBLE_EQ(statistics.cost(), c.cost) << c.what;
    }
  }
}

TEST(ErrorEvents, ACountBeyondTheDataAreaReadsOnlyTheDataArea) {
  const auto event = eventOf(32, 0xFFFFFFFFu, kErrorPath, {});
  ErrorStatistics statistics;
  addErrorSamples(*event, kErrorPath, UINT64_MAX, statistics);
  EXPECT_EQ(statistics.count(), sizeof event->data / 16);
}

}  // namespace
}  // namespace vexal::pid
