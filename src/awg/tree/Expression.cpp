#include "awg/tree/Expression.h"

#include <iostream>

namespace vexal::awg {

Expression::~Expression() {
  // Children that only this node holds are dismantled iteratively.
  std::vector<std::shared_ptr<Expression>> pending = std::move(children);
  while (!pending.empty()) {
    std::shared_ptr<Expression> node = std::move(pending.back());
    pending.pop_back();
    if (node && node.use_count() == 1)
      for (auto &child : node->children)
        pending.push_back(std::move(child));
  }
}

std::string expressionTypeName(int type) {
  static const char *const names[] = {"eCOMMAND", "eFUNCTION", "eFUNCTIONCALL", "eVARIABLE", "eOPERATOR",
                                      "eARRAY", "eARGLIST", "eDECLLIST", "ePARAMLIST", "eSTMTLIST",
                                      "eLABEL", "eVARIABLETYPE", "eVALUE"};
  return type >= 0 && type <= eVALUE ? names[type] : "";
}

std::string commandName(int command) {
  static const char *const names[] = {"eIF", "eIFELSE", "eSWITCH", "eCASE", "eFOR", "eWHILE",
                                      "eDOWHILE", "eREPEAT", "eCONDEXPR", "eCONTINUE", "eBREAK",
                                      "eRETURN", "eNEG", "ePOS", "eINV", "eNOT", "eNOCMD"};
  return command >= 0 && command <= eNOCMD ? names[command] : "";
}

std::string operatorSymbol(int op) {
  static const char *const symbols[] = {"+", "-", "*", "/", "%", ">>", "<<", ">", "<", "<=", ">=",
                                        "==", "!=", "++", "--", "&", "|", "^", "&&", "||", "=", ""};
  return op >= 0 && op <= opNone ? symbols[op] : "";
}

namespace {

Expression *newNode(int type, int line) {
  auto *e = new Expression;
  e->type = type;
  e->line = line;
  return e;
}

void adopt(Expression *parent, Expression *child) {
  parent->children.push_back(std::shared_ptr<Expression>(child));
}

} // namespace

Expression *makeNumber(double number, int line) {
  Expression *e = newNode(eVALUE, line);
  e->number = number;
  e->valueCategory = 2;
  return e;
}

Expression *makeString(const std::string &tokenText, int line) {
  Expression *e = newNode(eVALUE, line);
  e->text = tokenText;
  e->varType = varString;
  e->valueCategory = 2;
  return e;
}

Expression *makeVariable(const std::string &name, int line) {
  Expression *e = newNode(eVARIABLE, line);
  e->text = name;
  return e;
}

Expression *makeVarType(int varType, int line) {
  Expression *e = newNode(eVARIABLETYPE, line);
  e->varType = varType;
  return e;
}

Expression *makeOperator(Expression *left, Expression *right, int op, int line) {
  Expression *e = newNode(eOPERATOR, line);
  e->op = op;
  adopt(e, left);
  adopt(e, right);
  return e;
}

Expression *makeNode(int type, Expression *a, Expression *b, int line) {
  Expression *e = newNode(type, line);
  adopt(e, a);
  adopt(e, b);
  return e;
}

Expression *makeArray(Expression *base, Expression *index, int line) { return makeNode(eARRAY, base, index, line); }

Expression *makeFunctionCall(Expression *callee, Expression *arguments, int line) {
  Expression *e = makeNode(eFUNCTIONCALL, callee, arguments, line);
  e->valueCategory = 2;
  return e;
}

Expression *makeCommand(int command, std::vector<Expression *> children, int line) {
  Expression *e = newNode(eCOMMAND, line);
  e->command = command;
  for (Expression *child : children)
    adopt(e, child);
  return e;
}

Expression *makeCase(Expression *value, Expression *statement, int line) {
  return makeCommand(eCASE, {value, statement}, statement ? line - 1 : line);
}

Expression *makeDoWhile(Expression *condition, Expression *body, int line) {
  return makeCommand(eDOWHILE, {body, condition}, line);
}

Expression *appendToList(int listType, Expression *list, Expression *item, int line) {
  if (list && list->type == listType) {
    adopt(list, item);
    return list;
  }
  return makeNode(listType, list, item, line);
}

Expression *applyVarType(Expression *target, Expression *typeNode, bool keepTypeNode, int line) {
  if (!typeNode)
    typeNode = newNode(eVARIABLETYPE, 0);
  if (!target)
    target = newNode(eVARIABLETYPE, 0);
  if (target->type != eDECLLIST) {
    target->varType = typeNode->varType;
    if (!keepTypeNode)
      delete typeNode;
    target->line = line;
    return target;
  }
  for (auto &child : target->children)
    if (child)
      applyVarType(child.get(), typeNode, true, line);
  if (!keepTypeNode)
    delete typeNode;
  return target;
}

Expression *makeFunction(Expression *declarator, Expression *body, Expression *returnType, int line) {
  Expression *e = newNode(eFUNCTION, line);
  adopt(e, declarator);
  if (declarator) {
    for (size_t i = 1; i < declarator->children.size(); ++i)
      e->children.push_back(declarator->children[i]);
    if (declarator->children.size() > 1)
      declarator->children.resize(1);
  }
  adopt(e, body);
  adopt(e, returnType);
  return e;
}

Expression *Expression::makeCompoundAssignment(Expression *value, int operation, int opLine) {
  auto *copy = new Expression(*this); // child pointers shared, not cloned
  Expression *inner = makeOperator(this, value, operation, opLine);
  return makeOperator(copy, inner, opAssign, opLine);
}

std::vector<std::string> parameterTypeNames(const std::shared_ptr<Expression> &parameters) {
  std::vector<std::string> names;
  if (!parameters)
    return names;
  if (parameters->type != ePARAMLIST)
    return {varTypeToString(parameters->varType)};
  for (const auto &child : parameters->children)
    names.push_back(varTypeToString(child ? child->varType : varNotype));
  return names;
}

std::shared_ptr<Expression> cloneExpression(const std::shared_ptr<Expression> &node) {
  if (!node)
    return nullptr;
  auto copy = std::make_shared<Expression>(*node);
  for (auto &child : copy->children)
    child = cloneExpression(child);
  return copy;
}

void printTree(std::ostream &out, const std::shared_ptr<Expression> &node, const std::string &prefix) {
  out << std::dec;
  if (!node) {
    out << "NULL\n";
    return;
  }
  out << expressionTypeName(node->type);
  if (node->type == eOPERATOR)
    out << " (" << operatorSymbol(node->op) << ")";
  else if (node->type == eCOMMAND)
    out << " (" << commandName(node->command) << ")";
  if (node->children.empty()) {
    switch (node->type) {
    case eVALUE:
      if (node->varType == varString)
        out << " = " << node->text << " (STRING)";
      else
        out << " = " << node->number << " (VALUE)";
      break;
    case eVARIABLE:
      out << " = " << node->text;
      if (node->varType != varNotype)
        out << " (" << varTypeToString(node->varType) << ")";
      out << (node->access == accessIn ? " [IN]" : node->access == accessOut ? " [OUT]" : " [INOUT]");
      break;
    case eVARIABLETYPE:
      out << " = " << varTypeToString(node->varType);
      break;
    default:
      out << "????";
    }
    out << "  (line: " << node->line << ")\n";
    return;
  }
  out << "  (line: " << node->line << ")\n";
  for (size_t i = 0; i < node->children.size(); ++i) {
    bool last = i + 1 == node->children.size();
    out << prefix << (last ? "`-" : "|-");
    printTree(out, node->children[i], prefix + (last ? "  " : "| "));
  }
}

void printTree(const std::shared_ptr<Expression> &node, const std::string &prefix) {
  printTree(std::cout, node, prefix);
}

} // namespace vexal::awg
