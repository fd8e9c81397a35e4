// Evaluates built-in calls on a device type and reads back what they emit and record.
#pragma once

#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace vexal::awg::testing {

using Lines = std::vector<std::string>;
using Stores = std::vector<SequencerMachine::Store>;

/// A program scope of the evaluation fixture on a device type whose
/// configuration a test may change before the calls (cores of the group,
/// options, ...); keeps the entries of every statement run.
struct BuiltinCall {
  Evaluation e;
  AsmList all;

  explicit BuiltinCall(DeviceType type, const std::function<void(AWGCompilerConfig&)>& configure = {}) : e(type) {
    if (configure) configure(e.config);
  }

  /// Runs the statements; the result of the last is the one `entries` shows.
  BuiltinCall& run(const std::string& statements) {
    e.run(statements);
    if (e.result) all.insert(all.end(), e.result->asmList.begin(), e.result->asmList.end());
    return *this;
  }
  Lines entries() const { return e.entries(); }
  Lines messages() const { return e.messages(); }
  std::vector<int> nodes() const { return e.compiler->getNodes(); }
  /// The stores of every statement run so far, executed on the register model.
  Stores stores() const {
    SequencerMachine machine;
    machine.run(all);
    return machine.stores();
  }
  /// The program node of the last statement's result.
  const ProgramNode* node() const { return e.result ? e.result->programNodes : nullptr; }
};

/// The messages of a program run on a fresh scope of the device type.
inline Lines messagesOf(DeviceType type, const std::string& statements,
                        const std::function<void(AWGCompilerConfig&)>& configure = {}) {
  BuiltinCall c(type, configure);
  c.run(statements);
  return c.messages();
}

/// A call the built-in refuses on a device type, with its message (without
/// "error <line>: ").
struct Refusal {
  DeviceType type;
  const char* call;
  const char* message;
};

/// Each call in a fresh scope gives exactly one error, with its message, on
/// the line of the call (the last of the text).
inline void expectRefusals(const std::vector<Refusal>& cases) {
  for (const Refusal& k : cases) {
    const std::string source = k.call;
    const auto line = std::count(source.begin(), source.end(), '\n') + 1;
    EXPECT_EQ(messagesOf(k.type, k.call), Lines{"error " + std::to_string(line) + ": " + k.message})
        << k.call << " on " << awgDeviceTypeName(k.type);
  }
}

}  // namespace vexal::awg::testing
