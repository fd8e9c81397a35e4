// Test tool: runs the trigger-signal low-pass on input from a script, so that an independent numpy
// computation can check its design and its output.
//
//   trigger_reference_tool lowpass <time base> <bandwidth>
//       "timestamp value" lines on stdin; prints "valid output" per input, then a line
//       "coefficients b0 b1 b2 a0 a1 a2 settleCount decimation"
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "trigger/TriggerLowPass.h"

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "lowpass") {
    std::fprintf(stderr, "usage: trigger_reference_tool lowpass <time base> <bandwidth>\n");
    return 2;
  }
  const double timeBase = std::stod(argv[2]);
  double bandwidth = std::stod(argv[3]);
  vexal::TriggerLowPass filter(timeBase, &bandwidth);
  std::uint64_t t = 0;
  double x = 0;
  while (std::cin >> t >> x) {
    const bool valid = filter.step(x, t);
    std::printf("%d %.17g\n", valid ? 1 : 0, filter.output());
  }
  const auto c = filter.coefficients();
  std::printf("coefficients %.17g %.17g %.17g %.17g %.17g %.17g %llu %llu\n", c.b0, c.b1, c.b2, c.a0, c.a1, c.a2,
              static_cast<unsigned long long>(filter.settleCount()),
              static_cast<unsigned long long>(filter.decimation()));
  return 0;
}
