// Test tool: runs the sweeper's filter-register coding and point statistics on input from a
// script, so that independent numpy computations can check them.
//
//   sweeper_reference_tool hwtc <family value>          time constants on stdin, one "code tc" line each
//   sweeper_reference_tool stats <value type> <threshold> <wanted> <unwrap> [<time stamp of plain values>]
//                                                      raw records on stdin; prints every column's
//                                                      "count mean m2 sumOfSquares", then
//                                                      "result sampleIndex lastTimestamp"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "modules/instrument/HwTimeConstant.h"
#include "modules/sweeper/EventStatistics.h"

namespace {

int codes(const char* family) {
  const vexal::HwTimeConstant hw(static_cast<vexal::DeviceFamily>(std::stoul(family)));
  double tc = 0;
  while (std::cin >> tc) {
    const std::uint32_t code = hw.toCode(tc);
    std::printf("%u %.17g\n", code, hw.toTimeConstant(code));
  }
  return 0;
}

std::size_t recordBytes(std::uint32_t valueType) {
  switch (valueType) {
  case 1:
  case 2: return 8;
  case 3: return 64;
  case 5: return 24;
  case 68: return 80;
  default: return 16;  // 32, 33, 46
  }
}

int stats(char** argv, int argc) {
  const std::uint32_t valueType = static_cast<std::uint32_t>(std::stoul(argv[0]));
  const std::uint64_t threshold = std::stoull(argv[1]);
  const std::uint64_t wanted = std::stoull(argv[2]);
  const bool unwrap = std::string(argv[3]) == "1";
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto event = std::make_unique<QVEvent>();
  if (input.size() > sizeof(event->data)) return 2;
  event->valueType = valueType;
  event->value = event->data;
  event->count = static_cast<std::uint32_t>(input.size() / recordBytes(valueType));
  std::memcpy(event->data, input.data(), input.size());
  auto statistics = vexal::makeEventStatistics(valueType, 0, 0, unwrap);
  if (argc > 4) statistics->setLastTimestamp(std::stoull(argv[4]));
  const bool result = statistics->update(*event, threshold, wanted);
  for (const vexal::ColumnAccumulator& a : statistics->accumulators()) {
    std::printf("%llu %.17g %.17g %.17g\n", static_cast<unsigned long long>(a.count), a.mean, a.m2, a.sumOfSquares);
  }
  std::printf("%d %llu %llu\n", result ? 1 : 0, static_cast<unsigned long long>(statistics->sampleIndex()),
              static_cast<unsigned long long>(statistics->lastTimestamp()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "hwtc") return codes(argv[2]);
  if (argc >= 6 && std::string(argv[1]) == "stats") return stats(argv + 2, argc - 2);
  std::fprintf(stderr,
               "usage: sweeper_reference_tool hwtc <family> | stats <type> <threshold> <wanted> <unwrap> [ts]\n");
  return 2;
}
