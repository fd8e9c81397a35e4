/*
 * Merges the results of evaluation steps: program entries, values, text and node chains. Node
 * chains are linked lists joined in place, and a cached head and tail let repeated appending start
 * near the end instead of at the first node.
 */
#include "awg/results/EvalResults.h"

#include "awg/backend/ProgramNode.h"

#include <iterator>
#include <utility>

namespace vexal::awg {

void deleteResults(EvalResults* results) noexcept { delete results; }

void EvalResults::appendAsm(const AsmList& entries) { asmList.insert(asmList.end(), entries.begin(), entries.end()); }

void EvalResults::appendAsm(AsmList&& entries) {
  // Takes the other list's memory unless this one has more room (reserved
  // beforehand); the other keeps this one's memory for its next use.
  if (asmList.empty() && asmList.capacity() <= entries.capacity()) {
    asmList.swap(entries);
    return;
  }
  asmList.insert(asmList.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

// The item's nodes and text are not taken here; appendNodesOf and joinListText join those.
void EvalResults::absorbEntries(EvalResults& item) {
  appendAsm(std::move(item.asmList));
  values.insert(values.end(), std::make_move_iterator(item.values.begin()), std::make_move_iterator(item.values.end()));
}

void EvalResults::joinListText(const ResultText& itemText, bool& first) {
  text.append(first ? "" : ", ", itemText);
  first = false;
}

void EvalResults::appendNodesOf(const EvalResults& other) {
  // programNodes is public and can be set without the cache, so a cached tail counts only while
  // its head is still the chain's first node.
  const bool tailKnown = other.chainTail_ && other.chainHead_ == other.programNodes;
  appendChain(other.programNodes, tailKnown ? other.chainTail_ : nullptr);
}

void EvalResults::appendChain(ProgramNode* chain, ProgramNode* known) {
  if (!chain) return;
  if (!programNodes) {
    programNodes = chain;
  } else {
    // Even a matching cached tail is only a starting point: nodes linked behind it since are
    // walked over, so the chain hangs at the true end.
    ProgramNode* tail = chainHead_ == programNodes && chainTail_ ? chainTail_ : programNodes;
    while (tail->next) tail = tail->next;
    tail->next = chain;
  }
  ProgramNode* tail = known ? known : chain;
  while (tail->next) tail = tail->next;
  chainHead_ = programNodes;
  chainTail_ = tail;
}

Value EvalResults::lastValue() const { return values.empty() ? Value() : values.back().value; }

void EvalResults::setValue(const EvalResultValue& value) { values.assign(1, value); }

void EvalResults::replaceValues(EvalResultValue&& value) {
  if (values.size() == 1) {
    values.front() = std::move(value);
    return;
  }
  values.clear();
  values.push_back(std::move(value));
}

void EvalResults::setFlowId(int id) {
  // Entries added after this call keep their own tag.
  for (auto& entry : asmList) entry.tag = id;
  flowId = id;
}

}  // namespace vexal::awg
