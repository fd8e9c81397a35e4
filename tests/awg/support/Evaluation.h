// Evaluates one statement of the sequencer language in a prepared program scope.
#pragma once

#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/parser/Parser.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vexal::awg::testing {

/// A compiler's messages as "error 1: text", one line each.
inline std::vector<std::string> messageLines(const Compiler& compiler) {
  std::vector<std::string> out;
  for (const auto& m : compiler.getMessages())
    out.push_back(std::string(messageKindName(m.kind)) + " " + std::to_string(m.line) + ": " + m.text);
  return out;
}

/// Compiles the source: its program, or an empty one with the compiler's failure in `failure` (which is
/// left empty when the source compiles).
inline AsmProgram compileOrKeepFailure(Compiler& compiler, const std::string& source, std::string& failure) {
  failure.clear();
  try {
    return compiler.compile(source);
  } catch (const CompilerException& e) {
    failure = e.what();
  }
  return {};
}

/// A program scope holding the operands of the tables, in this order:
/// var x (R1), var y (R2), var n (R3), all assigned; cvar c = 3; const k = 2;
/// string s = "ab". A fresh one per case keeps register and label numbers
/// predictable: the evaluation's first new register is R4, its first label 0.
struct Evaluation {
  AWGCompilerConfig config;
  DeviceConstants constants;
  CompileBudget budget;
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<Compiler> compiler;
  std::unique_ptr<StaticResources> statics;
  std::unique_ptr<GlobalResources> global;
  /// Every statement's tree stays alive: user functions keep their bodies in it.
  std::vector<std::unique_ptr<SyntaxTree>> trees;
  EvalResultsPtr result;

  explicit Evaluation(DeviceType type = DeviceType::BRALOLI) {
    config = AWGCompilerConfig::forDevice(type);
    constants = getDeviceConstants(type);
    wavetable = std::make_shared<Wavetable>(constants, 0, budget);
    compiler = std::make_unique<Compiler>(config, constants, wavetable);
    statics = std::make_unique<StaticResources>([](const std::string&) {});
    statics->addPredefinedConstants(config, constants);
    global = std::make_unique<GlobalResources>(*statics);
    for (const char* name : {"x", "y", "n"}) {
      global->declareVar(name);
      global->assignVar(name);
    }
    global->declareCvar("c");
    global->assignCvar("c", 3, kindNone);
    global->declareConst("k");
    global->assignConst("k", 2, kindNone, false);
    global->declareString("s");
    global->assignString("s", "ab", kindNone);
  }

  /// Parses and evaluates the statement; the parse must succeed.
  Evaluation& run(const std::string& statement) {
    auto outcome = parseProgram(
        statement, [](int line, const std::string& text) { ADD_FAILURE() << "line " << line << ": " << text; });
    trees.push_back(std::move(outcome.tree));
    result = compiler->evaluate(trees.back()->root(), *global);
    return *this;
  }

  /// The result's entries as listing lines: instructions without the tab,
  /// labels with their colon, pseudo entries as "[kind]".
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (!result) return out;
    for (const auto& e : result->asmList) {
      if (e.instruction.opcode == opcode::none)
        out.push_back("[" + (e.node ? nodeTypeName(e.node->kind) : std::string("none")) + "]");
      else if (e.instruction.opcode == opcode::label)
        out.push_back(e.instruction.toString(compiler->texts()));
      else
        out.push_back(e.instruction.toString(compiler->texts()).substr(1));
    }
    return out;
  }

  /// The result's value: "none", "var R4", "var bool R9", "const Double:5",
  /// "cvar bool Int:1", "string String:abcd"; several values joined by "; ".
  std::string value() const {
    if (!result || result->values.empty()) return "none";
    std::string out;
    for (const auto& v : result->values) {
      if (!out.empty()) out += "; ";
      out += varTypeToString(v.varType);
      if (v.kind != kindNone) out += " " + evalValueKindToString(v.kind);
      if (v.reg > 0) {
        out += " R" + std::to_string(v.reg);
        continue;
      }
      static const char* const kinds[] = {"None", "Int", "Uint", "Bool", "Double", "String"};
      out += std::string(" ") + kinds[static_cast<int>(v.value.kind())];
      if (v.value.kind() == ValueKind::None) continue;
      std::ostringstream text;
      text.precision(17);
      if (v.value.kind() == ValueKind::String)
        text << v.value.toString();
      else if (v.value.kind() == ValueKind::Uint)
        text << v.value.toUint();
      else
        text << v.value.toDouble();
      out += ":" + text.str();
    }
    return out;
  }

  /// The messages so far as "error 1: text".
  std::vector<std::string> messages() const { return messageLines(*compiler); }
};

/// A program text (one or more statements) and the messages it gives.
struct MessageCase {
  std::string source;
  std::vector<std::string> messages;
};

/// Evaluates each case in a fresh program scope and compares its messages.
inline void expectMessages(const std::vector<MessageCase>& cases) {
  for (const auto& c : cases) {
    Evaluation e;
    e.run(c.source);
    EXPECT_EQ(e.messages(), c.messages) << c.source;
  }
}

}  // namespace vexal::awg::testing
