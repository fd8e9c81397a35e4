// The syntax tree of a sequencer program: its node type, the node makers and printTree.
#pragma once

#include "awg/results/VarType.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg {

/// What a syntax-tree node is.
enum ExpressionType : int {
  eCOMMAND = 0,
  eFUNCTION = 1,
  eFUNCTIONCALL = 2,
  eVARIABLE = 3,
  eOPERATOR = 4,
  eARRAY = 5,
  eARGLIST = 6,
  eDECLLIST = 7,
  ePARAMLIST = 8,
  eSTMTLIST = 9,
  eLABEL = 10,
  eVARIABLETYPE = 11,
  eVALUE = 12,
};

/// Statement kind of an eCOMMAND node.
enum CommandType : int {
  eIF = 0,
  eIFELSE = 1,
  eSWITCH = 2,
  eCASE = 3,
  eFOR = 4,
  eWHILE = 5,
  eDOWHILE = 6,
  eREPEAT = 7,
  eCONDEXPR = 8,
  eCONTINUE = 9,
  eBREAK = 10,
  eRETURN = 11,
  eNEG = 12,
  ePOS = 13,
  eINV = 14,
  eNOT = 15,
  eNOCMD = 16,
};

/// Operator of an eOPERATOR node.
enum Operator : int {
  opAdd = 0,
  opSub = 1,
  opMul = 2,
  opDiv = 3,
  opMod = 4,
  opShiftRight = 5,
  opShiftLeft = 6,
  opGreater = 7,
  opLess = 8,
  opLessEqual = 9,
  opGreaterEqual = 10,
  opEqual = 11,
  opNotEqual = 12,
  opIncrement = 13,
  opDecrement = 14,
  opBitAnd = 15,
  opBitOr = 16,
  opBitXor = 17,
  opLogicalAnd = 18,
  opLogicalOr = 19,
  opAssign = 20,
  opNone = 21,
};

/// Access demanded of a variable node; IN on assignment targets.
enum Access : int { accessIn = 0, accessOut = 1, accessInOut = 2 };

struct Expression;

// Text and children of a node each take twelve bytes (a pointer and a 32-bit
// count, packed to 4-byte alignment) so that the node packs into 40 bytes:
// a parse of a long program writes that much less fresh memory. In a node the
// pointers still fall on 8-byte boundaries.

/// Identifier name or literal text of a node, a view of characters in the
/// arena of the node's tree; reads as a std::string_view.
class __attribute__((packed, aligned(4))) NodeText {
 public:
  NodeText() = default;
  explicit NodeText(std::string_view text) : data_(text.data()), size_(static_cast<uint32_t>(text.size())) {}

  operator std::string_view() const { return {data_, size_}; }
  std::string_view view() const { return {data_, size_}; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(NodeText text, std::string_view other) { return text.view() == other; }
  friend std::ostream& operator<<(std::ostream& out, NodeText text) { return out << text.view(); }

 private:
  const char* data_ = nullptr;
  uint32_t size_ = 0;
};
static_assert(sizeof(NodeText) == 12);

/// The children of a syntax-tree node: an array in the arena of the node's
/// tree, grown only by that tree. A copy of a node shares the array and never
/// writes into it; the tree gives the copy an array of its own before it grows.
class __attribute__((packed, aligned(4))) ChildList {
 public:
  ChildList() = default;
  ChildList(const ChildList& other) : size_(other.size_ & sizeMask), data_(other.data_) {}
  ChildList& operator=(const ChildList& other) {
    size_ = other.size_ & sizeMask;  // the copy's array is full: it never grows in place
    data_ = other.data_;
    return *this;
  }

  size_t size() const { return size_ & sizeMask; }
  bool empty() const { return size() == 0; }
  Expression* operator[](size_t index) const { return data_[index]; }
  Expression* back() const { return data_[size() - 1]; }
  Expression* const* begin() const { return data_; }
  Expression* const* end() const { return data_ + size(); }

 private:
  friend class SyntaxTree;
  /// Set on an array that grows by doubling: its room is then the next power
  /// of two of its size (at least 4); without it the array is exactly full.
  static constexpr uint32_t growable = 0x80000000u;
  static constexpr uint32_t sizeMask = ~growable;

  uint32_t size_ = 0;
  Expression** data_ = nullptr;
};
static_assert(sizeof(ChildList) == 12);

/// One node of the syntax tree. Nodes live in the arena of their SyntaxTree,
/// which owns them all; children are plain pointers into the same arena and may
/// be null. A node may be the child of two parents (a compound assignment shares
/// its target), which the arena makes harmless. Only the tree's makers change
/// the shape; the evaluation changes fields of nodes, never their children.
struct Expression {
  // The kinds are small numbers packed into four bytes beside the line, so
  // that a node takes 40 bytes: a parse of a long program writes that much less
  // fresh memory, which costs more than the few instructions of the packing.
  int8_t type : 5 = eCOMMAND;
  int8_t access : 3 = accessInOut;
  int8_t varType : 4 = varNotype;
  int8_t valueCategory : 4 = 0;
  int8_t op = opNone;
  int8_t command = eNOCMD;
  int line = 0;
  double number = 0.0;
  /// Identifier name, or a text literal with its quotes; the characters live
  /// in the tree's text arena.
  NodeText text;
  ChildList children;

  /// The child at `index`, or null when the node has fewer children.
  Expression* child(size_t index) const { return index < children.size() ? children[index] : nullptr; }
};
static_assert(sizeof(Expression) == 40, "a syntax-tree node packs into 40 bytes");
static_assert(offsetof(Expression, children) % 8 == 4, "the child array pointer falls on an 8-byte boundary");

std::string expressionTypeName(int type);
std::string commandName(int command);
std::string operatorSymbol(int op);

/// The type names of a function's parameters: one per item of a parameter list,
/// the one of a single parameter, none for no parameters.
std::vector<std::string> parameterTypeNames(const Expression* parameters);

void printTree(std::ostream& out, const Expression* node, const std::string& prefix);
/// The tree on the standard output stream.
void printTree(const Expression* node, const std::string& prefix);

}  // namespace vexal::awg
