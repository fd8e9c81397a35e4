// What evaluating one syntax-tree node yields: values, program entries and links.
#pragma once

#include "awg/backend/Assembler.h"
#include "awg/results/ResultText.h"
#include "awg/results/VarType.h"
#include "awg/support/ThreadStore.h"
#include "awg/values/Value.h"

#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class EvalResults;
class ProgramNode;
class Waveform;

/// Deletes a result by handing it back to its thread's store of empty results,
/// from which `newResults` takes the next: an evaluation makes several results
/// for every statement, and reused ones need no fresh memory for their value.
struct EvalResultsRecycler {
  inline void operator()(EvalResults* results) const noexcept;
};

using EvalResultsPtr = std::unique_ptr<EvalResults, EvalResultsRecycler>;

/// One evaluated value: its type and kind, its compile-time value (empty for a
/// run-time var) and the register that holds it at run time (-1 when none).
struct EvalResultValue {
  VarType varType = varNotype;
  EvalValueKind kind = kindNone;
  Value value;
  int32_t reg = -1;
};

/// The result of evaluating one node or calling one built-in; owned by the one
/// evaluation step that made it until it is merged into its caller's result.
class EvalResults {
 public:
  std::vector<EvalResultValue> values;
  AsmList asmList;
  bool returns = false;
  /// First node of the program-node chain this result's code produced (owned
  /// by the compilation's node arena).
  ProgramNode* programNodes = nullptr;
  std::shared_ptr<Waveform> targetWave;
  ResultText text;
  int32_t flowId = -1;
  /// The wave-array target chained behind an element read (w[i]).
  EvalResultsPtr next;

  void addAsm(const Assembler& entry) { asmList.push_back(entry); }
  void addAsm(Assembler&& entry) { asmList.push_back(std::move(entry)); }
  void appendAsm(const AsmList& entries);
  void appendAsm(AsmList&& entries);
  /// Hangs a node chain behind this result's chain.
  void appendNodes(ProgramNode* chain) { appendChain(chain, nullptr); }
  /// Hangs another result's node chain behind this result's; the end of a
  /// chain the other made by appending is found without walking all of it.
  void appendNodesOf(const EvalResults& other);
  /// Takes over another result's program entries.
  void takeAsm(EvalResults& other) { appendAsm(std::move(other.asmList)); }
  /// Takes over one list element's program entries and values.
  void absorbEntries(EvalResults& item);
  /// Adds one list element's text, ", " before every element but the first.
  void joinListText(const ResultText& itemText, bool& first);

  bool hasSingleValue() const { return values.size() == 1; }
  int lastRegister() const { return values.empty() ? 0 : values.back().reg; }
  Value lastValue() const;
  VarType singleVarType() const { return hasSingleValue() ? values.front().varType : varNotype; }
  EvalValueKind singleKind() const { return hasSingleValue() ? values.front().kind : kindNone; }
  bool isVarType(VarType a) const { return singleVarType() == a; }
  bool isVarType(VarType a, VarType b) const { return singleVarType() == a || singleVarType() == b; }

  void setValue(const EvalResultValue& value);
  /// Takes the value over: a text it holds is moved, not copied.
  void setValue(EvalResultValue&& value) {
    // A result is given its one value once, mostly, into the room it kept.
    if (values.empty() && values.capacity() != 0)
      values.push_back(std::move(value));
    else
      replaceValues(std::move(value));
  }
  void setValue(const Value& v) { setValue(EvalResultValue{varConst, kindNone, v, -1}); }
  void setValue(double x) { setValue(EvalResultValue{varConst, kindNone, Value(x), -1}); }
  void setValue(VarType t) { setValue(EvalResultValue{t, kindNone, Value(), -1}); }
  void setValue(VarType t, const std::string& s) { setValue(EvalResultValue{t, kindNone, Value(s), -1}); }
  void setValue(VarType t, const Value& v) { setValue(EvalResultValue{t, kindNone, v, -1}); }
  void setValue(VarType t, const Value& v, int reg) { setValue(EvalResultValue{t, kindNone, v, reg}); }
  void setRegisterValue(VarType t, int reg) { setValue(EvalResultValue{t, kindNone, Value(), reg}); }
  void setValue(VarType t, EvalValueKind k, const Value& v) { setValue(EvalResultValue{t, k, v, -1}); }
  void setValue(VarType t, EvalValueKind k, const Value& v, int reg) { setValue(EvalResultValue{t, k, v, reg}); }

  /// Makes this result a new one that holds `value` alone, when it holds its
  /// one value and nothing else: true when it did. A constant operand's result
  /// serves as the result of folding it.
  bool becomeValue(EvalResultValue&& value) {
    if (values.size() != 1 || !asmList.empty() || programNodes || targetWave || next || returns) return false;
    values.front() = std::move(value);
    text.clear(keptText);
    flowId = -1;
    return true;
  }

  /// Tags every entry with the flow-graph element and records it.
  void setFlowId(int id);

 private:
  friend struct EvalResultsRecycler;
  /// The text memory a result kept for reuse keeps.
  static constexpr size_t keptText = 64;
  /// Empties the result for its next use; it keeps small lists' memory.
  inline void clear();
  /// `setValue` of a result that holds values already or has no room kept.
  void replaceValues(EvalResultValue&& value);
  /// `appendNodes`, with a node of the chain from which its end is sought
  /// (its first node when null).
  void appendChain(ProgramNode* chain, ProgramNode* known);

  /// The last node of the chain `appendNodes` made, for the chain that started
  /// at `chainHead_`: a long statement list hangs each chain behind it without
  /// walking the chain from its start again.
  ProgramNode* chainHead_ = nullptr;
  ProgramNode* chainTail_ = nullptr;
};

/// Disposes of a result the thread's store has no room for.
void deleteResults(EvalResults* results) noexcept;

/// The empty results of one thread. Small, so that little memory stays held:
/// an evaluation step holds a few results at a time, nested as deep as the
/// expression it evaluates.
using ResultsStore = ThreadStore<EvalResults, 64, deleteResults>;

inline void EvalResults::clear() {
  // Lists that grew long give their memory back; a single value or a few
  // texts are what most results hold. The program entries give back theirs
  // always: a compilation holds their buffer (see AsmList), and a result kept
  // for the thread's next taker belongs to no compilation.
  constexpr size_t keptValues = 4;
  // Most results held one value and nothing else: only what was set is undone.
  if (values.capacity() > keptValues) std::vector<EvalResultValue>().swap(values);
  values.clear();
  if (asmList.capacity() != 0) AsmList().swap(asmList);
  returns = false;
  programNodes = nullptr;
  if (targetWave) targetWave.reset();
  text.clear(keptText);
  flowId = -1;
  if (next) next.reset();
  chainHead_ = chainTail_ = nullptr;
}

inline void EvalResultsRecycler::operator()(EvalResults* results) const noexcept {
  if (!results) return;
  results->clear();
  ResultsStore::give(results);
}

/// A new, empty result.
inline EvalResultsPtr newResults() {
  EvalResults* kept = ResultsStore::take();
  return EvalResultsPtr(kept ? kept : new EvalResults);
}

}  // namespace vexal::awg
