// The arena that owns every node of one program's syntax tree, and the node makers.
#pragma once

#include "awg/support/Arena.h"
#include "awg/tree/Expression.h"
#include "awg/tree/TextArena.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexal::awg {

/// Owns the nodes of one syntax tree. Nodes, child arrays and texts are handed
/// out from the tree's arena, whose blocks never move, so a node's address is
/// stable for the tree's lifetime and a parse makes a few allocations however
/// long the program; the whole tree is released at once, without walking it.
/// A source of the largest size the compiler reads makes a tree many times
/// its size, which is why the tree is held against the compilation's budget.
class SyntaxTree {
 public:
  /// Made while a compilation charges on this thread (CompileBudget::Charging),
  /// the tree holds every block of its arena against that compilation's
  /// budget until it goes: past the limit of held memory a node's maker
  /// throws CompileLimitException and the parse ends.
  SyntaxTree();
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;

  /// The program's root; null for a program without statements.
  Expression* root() const { return root_; }
  void setRoot(Expression* root) { root_ = root; }
  /// Number of nodes made in this tree.
  size_t size() const { return count_; }
  /// Number of names the tree declares, in any scope: the room a symbol table
  /// may reserve before the evaluation, known without walking the tree again.
  size_t declarationCount() const { return declarations_; }
  /// Where the tree keeps its texts; the scanner stores token texts there.
  TextArena& texts() { return texts_; }

  /// A node of the given type and line with every other field at its default.
  Expression* newNode(int type, int line);
  /// Appends a child (possibly null) to a node of this tree.
  void appendChild(Expression* node, Expression* child);

  // Node makers: each returns a new node of this tree; the children given become
  // its children. `line` is the scanner's line at the time.
  Expression* makeNumber(double number, int line);
  Expression* makeString(std::string_view tokenText, int line);
  Expression* makeVariable(std::string_view name, int line);
  Expression* makeVarType(int varType, int line);
  Expression* makeOperator(Expression* left, Expression* right, int op, int line);
  Expression* makeNode(int type, Expression* a, Expression* b, int line);
  Expression* makeArray(Expression* base, Expression* index, int line);
  Expression* makeFunctionCall(Expression* callee, Expression* arguments, int line);
  Expression* makeCommand(int command, std::initializer_list<Expression*> children, int line);
  Expression* makeCase(Expression* value, Expression* statement, int line);
  Expression* makeDoWhile(Expression* condition, Expression* body, int line);
  /// Appends `item` to `list` when it is a node of type `listType`, else makes
  /// a new list [list, item].
  Expression* appendToList(int listType, Expression* list, Expression* item, int line);
  /// Gives the target (or each item of a declaration list) the type of the type
  /// node; the type node is used up and its memory serves the next node.
  Expression* applyVarType(Expression* target, Expression* typeNode, int line);
  Expression* makeFunction(Expression* declarator, Expression* body, Expression* returnType, int line);
  /// For "target op= value": returns "=" [copy of target, op [target, value]];
  /// the copy shares the target's children.
  Expression* makeCompoundAssignment(Expression* target, Expression* value, int op, int line);

  /// A deep copy of a subtree (of any tree) made in this tree; null for null.
  Expression* clone(const Expression* node);

  /// Notes the line a statement starts on when it differs from the node's
  /// line (which is where the statement ends): a loop's keyword.
  void noteFirstLine(const Expression* node, int line);
  /// The line the statement starts on: the noted one, else the node's line.
  int firstLine(const Expression* node) const;

 private:
  void setDeclaredType(Expression* target, int varType, int line);
  /// Room for `count` child pointers in the arena.
  Expression** allocateChildren(size_t count);
  /// Makes the node's children exactly the given ones, in a fresh array.
  void setChildren(Expression* node, std::initializer_list<Expression*> children);
  void setChildren(Expression* node, Expression* const* first, size_t count);

  TreeArena memory_;
  size_t declarations_ = 0;
  size_t count_ = 0;
  Expression* root_ = nullptr;
  /// Nodes the makers used up (type nodes of declarations), handed out again.
  std::vector<Expression*> spare_;
  TextArena texts_{memory_};
  /// The first lines noted for statements that span lines; a program has few.
  std::unordered_map<const Expression*, int> firstLines_;
};

}  // namespace vexal::awg
