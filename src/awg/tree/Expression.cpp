/*
 * Turns the numeric codes of syntax-tree nodes into readable names and prints a tree as indented
 * text. The three name functions index a table by the enum value, so each table must keep the
 * order of its enum in the header; a code outside the enum gives an empty string. printTree writes
 * a node's line with their help and then recurses into its children.
 */
#include "awg/tree/Expression.h"

#include <iostream>

namespace vexal::awg {

std::string expressionTypeName(int type) {
  static const char* const names[] = {"eCOMMAND", "eFUNCTION",     "eFUNCTIONCALL", "eVARIABLE",  "eOPERATOR",
                                      "eARRAY",   "eARGLIST",      "eDECLLIST",     "ePARAMLIST", "eSTMTLIST",
                                      "eLABEL",   "eVARIABLETYPE", "eVALUE"};
  return type >= 0 && type <= eVALUE ? names[type] : "";
}

std::string commandName(int command) {
  static const char* const names[] = {"eIF",      "eIFELSE", "eSWITCH",   "eCASE",     "eFOR",   "eWHILE",
                                      "eDOWHILE", "eREPEAT", "eCONDEXPR", "eCONTINUE", "eBREAK", "eRETURN",
                                      "eNEG",     "ePOS",    "eINV",      "eNOT",      "eNOCMD"};
  return command >= 0 && command <= eNOCMD ? names[command] : "";
}

std::string operatorSymbol(int op) {
  static const char* const symbols[] = {"+",  "-",  "*",  "/",  "%", ">>", "<<", ">",  "<",  "<=", ">=",
                                        "==", "!=", "++", "--", "&", "|",  "^",  "&&", "||", "=",  ""};
  return op >= 0 && op <= opNone ? symbols[op] : "";
}

std::vector<std::string> parameterTypeNames(const Expression* parameters) {
  std::vector<std::string> names;
  if (!parameters) return names;
  // A lone parameter comes without a list around it, so a node of another type counts as the one
  // parameter.
  if (parameters->type != ePARAMLIST) return {varTypeToString(parameters->varType)};
  // A null item still adds a name, that of varNotype, so the later names keep their positions.
  for (const Expression* child : parameters->children)
    names.push_back(varTypeToString(child ? int{child->varType} : int{varNotype}));
  return names;
}

// `prefix` is what the lines of the children start with; the caller has already written the branch
// in front of the node itself.
void printTree(std::ostream& out, const Expression* node, const std::string& prefix) {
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
  // Only a leaf shows its content; a leaf of a type without content to show gets question marks.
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
      if (node->varType != varNotype) out << " (" << varTypeToString(node->varType) << ")";
      out << (node->access == accessIn ? " [IN]" : node->access == accessOut ? " [OUT]" : " [INOUT]");
      break;
    case eVARIABLETYPE: out << " = " << varTypeToString(node->varType); break;
    default: out << "????";
    }
    out << "  (line: " << node->line << ")\n";
    return;
  }
  out << "  (line: " << node->line << ")\n";
  for (size_t i = 0; i < node->children.size(); ++i) {
    // Below the last child the prefix grows by two spaces, below an earlier one by "| ", so the
    // vertical bar runs on only while siblings follow.
    bool last = i + 1 == node->children.size();
    out << prefix << (last ? "`-" : "|-");
    printTree(out, node->children[i], prefix + (last ? "  " : "| "));
  }
}

void printTree(const Expression* node, const std::string& prefix) { printTree(std::cout, node, prefix); }

}  // namespace vexal::awg
