/*
 * Builds syntax-tree nodes in an arena and counts nodes and declarations on the way. The makers
 * take a node from newNode, fill in its fields and attach children through setChildren, for a
 * fixed set, or appendChild, for a list that grows. Nodes are not freed one by one: a type node
 * used up by applyVarType goes to a spare list, which newNode empties before it asks the arena for
 * memory.
 */
#include "awg/tree/SyntaxTree.h"

#include "awg/support/CompileBudget.h"

#include <algorithm>
#include <bit>
#include <new>

namespace vexal::awg {

SyntaxTree::SyntaxTree() {
  // Comes before the first allocation, so that every block is charged; with no budget charging on
  // this thread the arena stays uncharged.
  if (CompileBudget* budget = CompileBudget::chargingOnThisThread()) memory_.chargeTo(*budget, Holding::syntaxTree);
}

Expression* SyntaxTree::newNode(int type, int line) {
  Expression* e;
  if (!spare_.empty()) {
    // A spare node still holds the fields of its former use and must be reset before it is handed
    // out.
    e = spare_.back();
    spare_.pop_back();
    *e = Expression();
  } else {
    e = new (memory_.allocate(sizeof(Expression), alignof(Expression))) Expression();
  }
  ++count_;
  e->type = type;
  e->line = line;
  return e;
}

Expression** SyntaxTree::allocateChildren(size_t count) {
  return static_cast<Expression**>(memory_.allocate(count * sizeof(Expression*), alignof(Expression*)));
}

void SyntaxTree::setChildren(Expression* node, Expression* const* first, size_t count) {
  ChildList& list = node->children;
  // The size is stored without the growable bit, so the list counts as exactly full and a later
  // append moves it to a new array. An array the node had before stays behind in the arena.
  list.data_ = count ? allocateChildren(count) : nullptr;
  std::copy(first, first + count, list.data_);
  list.size_ = static_cast<uint32_t>(count);
}

void SyntaxTree::setChildren(Expression* node, std::initializer_list<Expression*> children) {
  setChildren(node, children.begin(), children.size());
}

void SyntaxTree::appendChild(Expression* node, Expression* child) {
  ChildList& list = node->children;
  const size_t size = list.size();
  const bool growable = list.size_ & ChildList::growable;
  // The room is not stored but derived from the size. A list set to 2 children is full, so the
  // third moves it to 4 slots; the fourth fits, since bit_ceil(3) is 4, and the fifth moves it to
  // 8.
  const size_t capacity = growable ? std::bit_ceil(std::max<size_t>(4, size)) : size;
  if (size == capacity) {
    // Doubling: a list of n items costs at most 2n slots of the arena.
    Expression** grown = allocateChildren(std::max<size_t>(4, size * 2));
    std::copy(list.begin(), list.end(), grown);
    list.data_ = grown;
  }
  // A copy of the node may share this array, but its own size ends before the new slot.
  list.data_[size] = child;
  list.size_ = static_cast<uint32_t>(size + 1) | ChildList::growable;
}

Expression* SyntaxTree::makeNumber(double number, int line) {
  Expression* e = newNode(eVALUE, line);
  // varType stays varNotype; printTree tells a number from a text by varString alone.
  e->number = number;
  e->valueCategory = 2;
  return e;
}

Expression* SyntaxTree::makeString(std::string_view tokenText, int line) {
  Expression* e = newNode(eVALUE, line);
  e->text = NodeText(texts_.store(tokenText));
  e->varType = varString;
  e->valueCategory = 2;
  return e;
}

Expression* SyntaxTree::makeVariable(std::string_view name, int line) {
  Expression* e = newNode(eVARIABLE, line);
  e->text = NodeText(texts_.store(name));
  return e;
}

Expression* SyntaxTree::makeVarType(int varType, int line) {
  Expression* e = newNode(eVARIABLETYPE, line);
  e->varType = varType;
  return e;
}

Expression* SyntaxTree::makeOperator(Expression* left, Expression* right, int op, int line) {
  Expression* e = newNode(eOPERATOR, line);
  e->op = op;
  setChildren(e, {left, right});
  return e;
}

Expression* SyntaxTree::makeNode(int type, Expression* a, Expression* b, int line) {
  Expression* e = newNode(type, line);
  setChildren(e, {a, b});
  return e;
}

Expression* SyntaxTree::makeArray(Expression* base, Expression* index, int line) {
  return makeNode(eARRAY, base, index, line);
}

Expression* SyntaxTree::makeFunctionCall(Expression* callee, Expression* arguments, int line) {
  Expression* e = makeNode(eFUNCTIONCALL, callee, arguments, line);
  e->valueCategory = 2;
  return e;
}

Expression* SyntaxTree::makeCommand(int command, std::initializer_list<Expression*> children, int line) {
  Expression* e = newNode(eCOMMAND, line);
  e->command = command;
  setChildren(e, children);
  return e;
}

Expression* SyntaxTree::makeCase(Expression* value, Expression* statement, int line) {
  return makeCommand(eCASE, {value, statement}, statement ? line - 1 : line);
}

void SyntaxTree::noteFirstLine(const Expression* node, int line) {
  if (node && line != node->line) firstLines_[node] = line;
}

int SyntaxTree::firstLine(const Expression* node) const {
  if (!node) return 0;
  auto noted = firstLines_.find(node);
  return noted == firstLines_.end() ? node->line : noted->second;
}

Expression* SyntaxTree::makeDoWhile(Expression* condition, Expression* body, int line) {
  return makeCommand(eDOWHILE, {body, condition}, line);
}

Expression* SyntaxTree::appendToList(int listType, Expression* list, Expression* item, int line) {
  // A null list is not dropped: the new list is then [null, item], and readers of lists must
  // expect the null.
  if (list && list->type == listType) {
    appendChild(list, item);
    return list;
  }
  return makeNode(listType, list, item, line);
}

Expression* SyntaxTree::applyVarType(Expression* target, Expression* typeNode, int line) {
  // Read before the node goes to the spare list, because the newNode call below may hand out and
  // reset that very node. The caller must not use `typeNode` afterwards.
  int varType = typeNode ? int{typeNode->varType} : int{varNotype};
  if (typeNode) {
    spare_.push_back(typeNode);
    --count_;
  }
  if (!target) target = newNode(eVARIABLETYPE, 0);
  setDeclaredType(target, varType, line);
  return target;
}

void SyntaxTree::setDeclaredType(Expression* target, int varType, int line) {
  if (target->type != eDECLLIST) {
    // Counted per item: a list of three names given a type adds 3, while varNotype adds nothing.
    if (varType != varNotype) ++declarations_;
    target->varType = varType;
    target->line = line;
    return;
  }
  // a list keeps its own type and line; its items get the declared ones
  for (Expression* child : target->children)
    if (child) setDeclaredType(child, varType, line);
}

Expression* SyntaxTree::makeFunction(Expression* declarator, Expression* body, Expression* returnType, int line) {
  Expression* e = newNode(eFUNCTION, line);
  // The declarator keeps its first child and the rest move up to the function. With a declarator
  // [name, parameters] the result is [declarator, parameters, body, returnType]. A null body or
  // return type is appended all the same, so both keep their places counted from the end.
  appendChild(e, declarator);
  if (declarator) {
    for (size_t i = 1; i < declarator->children.size(); ++i) appendChild(e, declarator->children[i]);
    if (declarator->children.size() > 1) declarator->children.size_ = 1;  // exactly full: never grows in place
  }
  appendChild(e, body);
  appendChild(e, returnType);
  return e;
}

Expression* SyntaxTree::makeCompoundAssignment(Expression* target, Expression* value, int op, int line) {
  // `target` must not be null. It is both read and assigned, and each use needs a node of its own
  // because fields such as `access` differ between them.
  Expression* copy = newNode(target->type, target->line);
  *copy = *target;  // child pointers shared, not cloned
  Expression* inner = makeOperator(target, value, op, line);
  return makeOperator(copy, inner, opAssign, line);
}

Expression* SyntaxTree::clone(const Expression* node) {
  if (!node) return nullptr;
  // Iterative, so that the deepest trees the parser accepts clone without
  // exhausting the stack.
  std::vector<std::pair<const Expression*, Expression*>> pending;
  Expression* top = newNode(node->type, node->line);
  *top = *node;
  // The source may belong to another tree, whose text arena can go before this one.
  top->text = NodeText(texts_.store(node->text));
  // The assignment above left the source's child array shared; without a fresh array the loop
  // below would write the clones into the source tree.
  setChildren(top, node->children.begin(), node->children.size());
  pending.emplace_back(node, top);
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < from->children.size(); ++i) {
      const Expression* child = from->children[i];
      if (!child) continue;
      Expression* copy = newNode(child->type, child->line);
      *copy = *child;
      copy->text = NodeText(texts_.store(child->text));
      setChildren(copy, child->children.begin(), child->children.size());
      // Replaces the source's child that setChildren copied into this slot; null slots stay null.
      // A child with two parents is cloned once for each of them.
      to->children.data_[i] = copy;
      pending.emplace_back(child, copy);
    }
  }
  return top;
}

}  // namespace vexal::awg
