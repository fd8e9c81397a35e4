#include "awg/results/EvalResults.h"

#include "awg/backend/ProgramNode.h"

#include <iterator>

namespace vexal::awg {

void EvalResults::appendAsm(const std::vector<Assembler>& entries) {
  asmList.insert(asmList.end(), entries.begin(), entries.end());
}

void EvalResults::appendAsm(std::vector<Assembler>&& entries) {
  if (asmList.empty() && asmList.capacity() <= entries.size()) {  // keeps room reserved beforehand
    asmList = std::move(entries);
    return;
  }
  asmList.insert(asmList.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

void EvalResults::absorbEntries(EvalResults& item) {
  appendAsm(std::move(item.asmList));
  values.insert(values.end(), std::make_move_iterator(item.values.begin()), std::make_move_iterator(item.values.end()));
}

void EvalResults::joinListText(const std::string& itemText, bool& first) {
  text += (first ? "" : ", ") + itemText;
  first = false;
}

void EvalResults::appendNodes(const std::shared_ptr<ProgramNode>& chain) {
  if (!chain) return;
  if (!programNodes) {
    programNodes = chain;
  } else {
    ProgramNode* tail = chainHead_ == programNodes.get() && chainTail_ ? chainTail_ : programNodes.get();
    while (tail->next) tail = tail->next.get();
    tail->next = chain;
  }
  ProgramNode* tail = chain.get();
  while (tail->next) tail = tail->next.get();
  chainHead_ = programNodes.get();
  chainTail_ = tail;
}

int EvalResults::lastRegister() const { return values.empty() ? 0 : values.back().reg; }

Value EvalResults::lastValue() const { return values.empty() ? Value() : values.back().value; }

VarType EvalResults::singleVarType() const { return hasSingleValue() ? values.front().varType : varNotype; }

EvalValueKind EvalResults::singleKind() const { return hasSingleValue() ? values.front().kind : kindNone; }

void EvalResults::setValue(const EvalResultValue& value) { values.assign(1, value); }

void EvalResults::setFlowId(int id) {
  for (auto& entry : asmList) entry.tag = id;
  flowId = id;
}

}  // namespace vexal::awg
