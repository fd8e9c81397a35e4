// The syntax tree of a sequencer program: its node type, the node makers and printTree.
#pragma once

#include "awg/results/VarType.h"

#include <memory>
#include <ostream>
#include <string>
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

/// One node of the syntax tree; children are owned and may be null.
struct Expression {
  int type = eCOMMAND;
  int valueCategory = 0;
  int line = 0;
  double number = 0.0;
  std::string text;
  std::vector<std::shared_ptr<Expression>> children;
  int op = opNone;
  int command = eNOCMD;
  int varType = varNotype;
  int access = accessInOut;

  Expression() = default;
  Expression(const Expression &) = default;
  Expression &operator=(const Expression &) = delete;
  /// Releases long child lists and deep chains without deep recursion.
  ~Expression();

  /// For "target op= value": returns "=" [copy of target, op [target, value]].
  Expression *makeCompoundAssignment(Expression *value, int op, int line);
};

std::string expressionTypeName(int type);
std::string commandName(int command);
std::string operatorSymbol(int op);

// Node makers: each returns a new node owned by the caller; the children given
// become owned by the new node. `line` is the scanner's line at the time.
Expression *makeNumber(double number, int line);
Expression *makeString(const std::string &tokenText, int line);
Expression *makeVariable(const std::string &name, int line);
Expression *makeVarType(int varType, int line);
Expression *makeOperator(Expression *left, Expression *right, int op, int line);
Expression *makeNode(int type, Expression *a, Expression *b, int line);
Expression *makeArray(Expression *base, Expression *index, int line);
Expression *makeFunctionCall(Expression *callee, Expression *arguments, int line);
Expression *makeCommand(int command, std::vector<Expression *> children, int line);
Expression *makeCase(Expression *value, Expression *statement, int line);
Expression *makeDoWhile(Expression *condition, Expression *body, int line);
/// Appends `item` to `list` when it is a node of type `listType`, else makes
/// a new list [list, item].
Expression *appendToList(int listType, Expression *list, Expression *item, int line);
Expression *applyVarType(Expression *target, Expression *typeNode, bool keepTypeNode, int line);
Expression *makeFunction(Expression *declarator, Expression *body, Expression *returnType, int line);

/// The type names of a function's parameters: one per item of a parameter list,
/// the one of a single parameter, none for no parameters.
std::vector<std::string> parameterTypeNames(const std::shared_ptr<Expression> &parameters);

std::shared_ptr<Expression> cloneExpression(const std::shared_ptr<Expression> &node);
void printTree(std::ostream &out, const std::shared_ptr<Expression> &node, const std::string &prefix);
/// The tree on the standard output stream.
void printTree(const std::shared_ptr<Expression> &node, const std::string &prefix);

} // namespace vexal::awg
