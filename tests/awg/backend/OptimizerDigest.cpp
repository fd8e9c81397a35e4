// Random entry lists through the optimiser, summed up in one digest: two builds of the optimiser
// rewrite programs alike when their digests for the same count and seed agree.
//
//   awg_optimizer_digest COUNT [SEED] [--expect DIGEST]
//
// prints "programs COUNT seed SEED digest DIGEST"; with --expect, exits with 1 when the digest differs.
#include "BackendTestSupport.h"

#include "awg/backend/Optimizer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

using testing::entry;
using testing::labelEntry;

/// FNV-1a over everything the optimiser hands back.
struct Digest {
  uint64_t value = 0xcbf29ce484222325ull;
  void add(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k) value = (value ^ bytes[k]) * 0x100000001b3ull;
  }
  void add(int64_t v) { add(&v, sizeof v); }
  void add(const std::string& text) {
    add(static_cast<int64_t>(text.size()));
    add(text.data(), text.size());
  }
};

/// One random program: straight code, constant loads (split ones among them),
/// register arithmetic, loads and stores, branches forwards and backwards,
/// labels (unused, in runs, targeted), removed entries and message markers,
/// over more registers than the sequencer has.
AsmList randomProgram(std::mt19937_64& random) {
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); };
  const int length = 1 + pick(40);
  const int labels = 1 + pick(6);
  const int registers = 2 + pick(22);
  auto reg = [&] { return pick(4) == 0 ? 0 : 1 + pick(registers); };
  auto label = [&] { return "l" + std::to_string(pick(labels)); };
  AsmList program;
  for (int k = 0; k < length; ++k) {
    // Every draw in a fixed order, whatever the compiler's order of arguments.
    const int kind = pick(16);
    const int a = reg(), b = 1 + pick(registers), c = 1 + pick(registers);
    const int zeroOr = pick(3) == 0 ? 0 : pick(4096);
    const int upper = pick(1 << 19), small = pick(64), line = 1 + pick(50);
    const std::string target = label();
    switch (kind) {
    case 0:
    case 1: program.push_back(entry(op::addi, a, b, -1, {zeroOr})); break;
    case 2:
      // A split constant load: the lower half, then the upper half into the same register.
      program.push_back(entry(op::addi, 0, b, -1, {zeroOr}));
      program.push_back(entry(op::addiu, b, b, -1, {upper}));
      break;
    case 3: program.push_back(entry(op::addr, a, b, c)); break;
    case 4: program.push_back(entry(small % 2 ? op::subr : op::andr, a, b, c)); break;
    case 5: program.push_back(entry(op::st, a, -1, -1, {small})); break;
    case 6: program.push_back(entry(op::ld, -1, b, -1, {small})); break;
    case 7: program.push_back(entry(op::brz, a, -1, -1, {}, target)); break;
    case 8: program.push_back(entry(op::brnz, a, -1, -1, {}, target)); break;
    case 9: program.push_back(entry(op::jmp, -1, -1, -1, {}, target)); break;
    case 10:
    case 11: program.push_back(labelEntry(target)); break;
    case 12: program.push_back(entry(opcode::none)); break;
    case 13: {
      static const char* const markers[] = {"inote", "ewarn", "xother"};
      program.push_back(entry(opcode::messageMarker, -1, -1, -1, {}, markers[small % 3], line));
      break;
    }
    case 14: program.push_back(entry(op::wtrig, a, -1, -1, {small % 16})); break;
    default: program.push_back(entry(small % 2 ? opcode::nop : op::wwvf)); break;
    }
  }
  return program;
}

int run(uint64_t count, uint64_t seed, const char* expected) {
  const DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  std::mt19937_64 random(seed);
  Digest digest;
  for (uint64_t n = 0; n < count; ++n) {
    AsmList program = randomProgram(random);
    const int64_t options = static_cast<int64_t>(random() % 32);
    int32_t nextRegister = 100, nextId = 1 << 30;
    CompileBudget budget;
    Optimizer optimizer(
        constants, testing::entryTexts(), options,
        [&digest](const std::string& text, int32_t line) {
          digest.add("e" + text);
          digest.add(line);
        },
        [&digest](const std::string& text, int32_t line) {
          digest.add("i" + text);
          digest.add(line);
        },
        budget, [&nextRegister] { return nextRegister++; }, [&nextId] { return nextId++; });
    try {
      const AsmList out = optimizer.optimize(optimizer.removeUnreachableCode(std::move(program)));
      for (const Assembler& e : out) {
        digest.add(e.id);
        digest.add(e.instruction.toString(testing::entryTexts()));
      }
    } catch (const OptimizeException& e) {
      digest.add(std::string("x") + e.what());
      digest.add(e.line());
    }
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest.value));
  std::printf("programs %llu seed %llu digest %s\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(seed), text);
  if (expected && std::strcmp(expected, text) != 0) {
    std::printf("expected digest %s\n", expected);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vexal::awg

int main(int argc, char** argv) {
  const char* expected = nullptr;
  std::vector<const char*> numbers;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--expect") == 0 && k + 1 < argc)
      expected = argv[++k];
    else
      numbers.push_back(argv[k]);
  }
  if (numbers.empty() || numbers.size() > 2) {
    std::fprintf(stderr, "usage: %s COUNT [SEED] [--expect DIGEST]\n", argv[0]);
    return 2;
  }
  const uint64_t count = std::strtoull(numbers[0], nullptr, 10);
  const uint64_t seed = numbers.size() > 1 ? std::strtoull(numbers[1], nullptr, 10) : 1;
  return vexal::awg::run(count, seed, expected);
}
