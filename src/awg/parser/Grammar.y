/* Grammar of the sequencer language: an LALR(1) parser building the syntax tree. */
%require "3.6"
%define api.pure full
%define api.prefix {seq}
%define parse.error custom

%code requires {
#include "awg/scanner/ScannerState.h"
#include "awg/tree/SyntaxTree.h"
#include <string>
typedef void *yyscan_t;
}

%code {
#include "awg/scanner/ScannerState.h"

#include <array>
#include <string>
#include <string_view>

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

using namespace vexal::awg;

int seqscanlex(SEQSTYPE *value, yyscan_t scanner);
ScannerState *seqscanget_extra(yyscan_t scanner);

namespace {

// The scanner's fatal conditions end the parse through the error token, which
// no rule uses, so the stack unwinds with every value freed.
int seqlex(SEQSTYPE *value, yyscan_t scanner) {
  try {
    return seqscanlex(value, scanner);
  } catch (const ScannerFatalError &e) {
    seqscanget_extra(scanner)->fatal = e.what();
    return SEQerror;
  } catch (const ScanCancelled &) {
    return SEQerror;
  }
}

void seqerror(yyscan_t, ScannerState *state, SyntaxTree *, const char *message) {
  // The parser's only other message: its stacks are full, as deep as the
  // program nests. It says so, and what to change.
  if (std::string_view(message) == "memory exhausted") {
    state->report(state->line, std::string(message) + ": the program nests deeper than the parser's " +
                                   std::to_string(YYMAXDEPTH) + " levels (parentheses, blocks, operators "
                                   "in a chain, else-if chains); nest less, for instance split long "
                                   "expressions and chains into statements or functions");
    return;
  }
  state->report(state->line, message);
}

} // namespace

// The scanner's line when a rule is reduced; the state is the scanner's own,
// passed beside it so that reading the line costs no call.
#define LINE (state->line)
}

%param {yyscan_t scanner}
%parse-param {vexal::awg::ScannerState *state}
%parse-param {vexal::awg::SyntaxTree *tree}

%union {
  double number;
  vexal::awg::TokenText text;
  vexal::awg::Expression *node;
  int op;
  int line;
}

%token <number> CONSTANT
%token <text> IDENTIFIER STRING_LITERAL
%token INC_OP DEC_OP LSH_OP RSH_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP
%token MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN LSH_ASSIGN RSH_ASSIGN AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%token KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE
%token KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH KW_CONTINUE KW_BREAK KW_RETURN
/* The loops' keywords carry their line: a loop is reported where its header starts. */
%token <line> KW_WHILE KW_DO KW_FOR KW_REPEAT
%token '(' ')' '[' ']' ',' '-' '+' '~' '!' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

%type <node> primary_expression postfix_expression argument_expression_list unary_expression
%type <node> multiplicative_expression additive_expression shift_expression relational_expression
%type <node> equality_expression and_expression exclusive_or_expression inclusive_or_expression
%type <node> logical_and_expression logical_or_expression conditional_expression assignment_expression
%type <node> expression constant_expression declaration init_declarator_list init_declarator
%type <node> type_specifier declarator function_declarator parameter_list parameter_declaration
%type <node> identifier initializer statement unlabeled_statement labeled_statement compound_statement
%type <node> compound_body statement_list expression_statement selection_statement iteration_statement
%type <node> jump_statement external_declaration_list external_declaration function_definition
%type <op> assignment_operator

// Nodes and token texts belong to the tree's arenas and need no destructor.

%expect 66

%start translation_unit

%%

primary_expression
  : identifier                  { $$ = $1; }
  | CONSTANT                    { $$ = tree->makeNumber($1, LINE); }
  | STRING_LITERAL              { $$ = tree->makeString(std::string_view($1.data, $1.size), LINE); }
  | '(' expression ')'          { $$ = $2; }
  ;

postfix_expression
  : primary_expression                                  { $$ = $1; }
  | postfix_expression '[' expression ']'               { $$ = tree->makeArray($1, $3, LINE); }
  | postfix_expression '(' ')'                          { $$ = tree->makeFunctionCall($1, nullptr, LINE); }
  | postfix_expression '(' argument_expression_list ')' { $$ = tree->makeFunctionCall($1, $3, LINE); }
  | postfix_expression INC_OP                           { $$ = tree->makeOperator($1, nullptr, opIncrement, LINE); }
  | postfix_expression DEC_OP                           { $$ = tree->makeOperator($1, nullptr, opDecrement, LINE); }
  ;

argument_expression_list
  : assignment_expression                               { $$ = $1; }
  | argument_expression_list ',' assignment_expression  { $$ = tree->appendToList(eARGLIST, $1, $3, LINE); }
  ;

unary_expression
  : postfix_expression          { $$ = $1; }
  | INC_OP unary_expression     { $$ = tree->makeOperator(nullptr, $2, opIncrement, LINE); }
  | DEC_OP unary_expression     { $$ = tree->makeOperator(nullptr, $2, opDecrement, LINE); }
  | '-' unary_expression        { $$ = tree->makeCommand(eNEG, {$2}, LINE); }
  | '+' unary_expression        { $$ = tree->makeCommand(ePOS, {$2}, LINE); }
  | '~' unary_expression        { $$ = tree->makeCommand(eINV, {$2}, LINE); }
  | '!' unary_expression        { $$ = tree->makeCommand(eNOT, {$2}, LINE); }
  ;

multiplicative_expression
  : unary_expression                                { $$ = $1; }
  | multiplicative_expression '*' unary_expression  { $$ = tree->makeOperator($1, $3, opMul, LINE); }
  | multiplicative_expression '/' unary_expression  { $$ = tree->makeOperator($1, $3, opDiv, LINE); }
  | multiplicative_expression '%' unary_expression  { $$ = tree->makeOperator($1, $3, opMod, LINE); }
  ;

additive_expression
  : multiplicative_expression                           { $$ = $1; }
  | additive_expression '+' multiplicative_expression   { $$ = tree->makeOperator($1, $3, opAdd, LINE); }
  | additive_expression '-' multiplicative_expression   { $$ = tree->makeOperator($1, $3, opSub, LINE); }
  ;

shift_expression
  : additive_expression                         { $$ = $1; }
  | shift_expression LSH_OP additive_expression { $$ = tree->makeOperator($1, $3, opShiftLeft, LINE); }
  | shift_expression RSH_OP additive_expression { $$ = tree->makeOperator($1, $3, opShiftRight, LINE); }
  ;

relational_expression
  : shift_expression                              { $$ = $1; }
  | relational_expression '<' shift_expression    { $$ = tree->makeOperator($1, $3, opLess, LINE); }
  | relational_expression '>' shift_expression    { $$ = tree->makeOperator($1, $3, opGreater, LINE); }
  | relational_expression LE_OP shift_expression  { $$ = tree->makeOperator($1, $3, opLessEqual, LINE); }
  | relational_expression GE_OP shift_expression  { $$ = tree->makeOperator($1, $3, opGreaterEqual, LINE); }
  ;

equality_expression
  : relational_expression                             { $$ = $1; }
  | equality_expression EQ_OP relational_expression   { $$ = tree->makeOperator($1, $3, opEqual, LINE); }
  | equality_expression NE_OP relational_expression   { $$ = tree->makeOperator($1, $3, opNotEqual, LINE); }
  ;

and_expression
  : equality_expression                     { $$ = $1; }
  | and_expression '&' equality_expression  { $$ = tree->makeOperator($1, $3, opBitAnd, LINE); }
  ;

exclusive_or_expression
  : and_expression                              { $$ = $1; }
  | exclusive_or_expression '^' and_expression  { $$ = tree->makeOperator($1, $3, opBitXor, LINE); }
  ;

inclusive_or_expression
  : exclusive_or_expression                              { $$ = $1; }
  | inclusive_or_expression '|' exclusive_or_expression  { $$ = tree->makeOperator($1, $3, opBitOr, LINE); }
  ;

logical_and_expression
  : inclusive_or_expression                                { $$ = $1; }
  | logical_and_expression AND_OP inclusive_or_expression  { $$ = tree->makeOperator($1, $3, opLogicalAnd, LINE); }
  ;

logical_or_expression
  : logical_and_expression                              { $$ = $1; }
  | logical_or_expression OR_OP logical_and_expression  { $$ = tree->makeOperator($1, $3, opLogicalOr, LINE); }
  ;

conditional_expression
  : logical_or_expression                                           { $$ = $1; }
  | logical_or_expression '?' expression ':' conditional_expression { $$ = tree->makeCommand(eCONDEXPR, {$1, $3, $5}, LINE); }
  ;

assignment_expression
  : conditional_expression      { $$ = $1; }
  | unary_expression '=' assignment_expression {
      Expression *target = $1;
      $$ = tree->makeOperator(target, $3, opAssign, LINE);
      if (target) { target->access = accessIn; target->valueCategory = 1; }
    }
  | unary_expression assignment_operator assignment_expression {
      Expression *target = $1;
      if (target) {
        $$ = tree->makeCompoundAssignment(target, $3, $2, LINE);
        target->access = accessIn;
        target->valueCategory = 1;
      } else {
        $$ = tree->makeOperator(nullptr, tree->makeOperator(nullptr, $3, $2, LINE), opAssign, LINE);
      }
    }
  ;

assignment_operator
  : MUL_ASSIGN  { $$ = opMul; }
  | DIV_ASSIGN  { $$ = opDiv; }
  | MOD_ASSIGN  { $$ = opMod; }
  | ADD_ASSIGN  { $$ = opAdd; }
  | SUB_ASSIGN  { $$ = opSub; }
  | AND_ASSIGN  { $$ = opBitAnd; }
  | XOR_ASSIGN  { $$ = opBitXor; }
  | OR_ASSIGN   { $$ = opBitOr; }
  | LSH_ASSIGN  { $$ = opShiftLeft; }
  | RSH_ASSIGN  { $$ = opShiftRight; }
  ;

expression
  : assignment_expression       { $$ = $1; }
  ;

constant_expression
  : conditional_expression      { $$ = $1; }
  ;

declaration
  : type_specifier init_declarator_list ';'   { $$ = tree->applyVarType($2, $1, LINE); }
  ;

init_declarator_list
  : init_declarator                           { $$ = $1; }
  | init_declarator_list ',' init_declarator  { $$ = tree->appendToList(eDECLLIST, $1, $3, LINE); }
  ;

init_declarator
  : declarator                  { $$ = $1; }
  | declarator '=' initializer  {
      Expression *target = $1;
      $$ = tree->makeOperator(target, $3, opAssign, LINE);
      if (target) { target->access = accessIn; target->valueCategory = 1; }
    }
  ;

type_specifier
  : KW_VOID     { $$ = tree->makeVarType(varVoid, LINE); }
  | KW_VAR      { $$ = tree->makeVarType(varVar, LINE); }
  | KW_STRING   { $$ = tree->makeVarType(varString, LINE); }
  | KW_CONST    { $$ = tree->makeVarType(varConst, LINE); }
  | KW_CVAR     { $$ = tree->makeVarType(varCvar, LINE); }
  | KW_WAVE     { $$ = tree->makeVarType(varWave, LINE); }
  ;

declarator
  : identifier                              { $$ = $1; }
  | declarator '[' constant_expression ']'  { $$ = tree->makeArray($1, $3, LINE); }
  | declarator '[' ']'                      { $$ = tree->makeArray($1, nullptr, LINE); }
  ;

function_declarator
  : declarator '(' parameter_list ')'   { $$ = tree->makeFunctionCall($1, $3, LINE); }
  | declarator '(' ')'                  { $$ = tree->makeFunctionCall($1, nullptr, LINE); }
  ;

parameter_list
  : parameter_declaration                     { $$ = $1; }
  | parameter_list ',' parameter_declaration  { $$ = tree->appendToList(ePARAMLIST, $1, $3, LINE); }
  ;

parameter_declaration
  : type_specifier declarator   { $$ = tree->applyVarType($2, $1, LINE); }
  | type_specifier              { $$ = $1; }
  ;

identifier
  : IDENTIFIER                  { $$ = tree->makeVariable(std::string_view($1.data, $1.size), LINE); }
  ;

initializer
  : assignment_expression       { $$ = $1; }
  ;

statement
  : labeled_statement           { $$ = $1; }
  | unlabeled_statement         { $$ = $1; }
  ;

unlabeled_statement
  : compound_statement          { $$ = $1; }
  | expression_statement        { $$ = $1; }
  | selection_statement         { $$ = $1; }
  | iteration_statement         { $$ = $1; }
  | jump_statement              { $$ = $1; }
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement  { $$ = tree->makeCase($2, $4, LINE); }
  | KW_DEFAULT ':' unlabeled_statement                   { $$ = tree->makeCase(nullptr, $3, LINE); }
  | KW_CASE constant_expression ':'                      { $$ = tree->makeCase($2, nullptr, LINE); }
  | KW_DEFAULT ':'                                       { $$ = tree->makeCase(nullptr, nullptr, LINE); }
  ;

compound_statement
  : '{' '}'                     { $$ = nullptr; }
  | '{' compound_body '}'       { $$ = $2; }
  ;

compound_body
  : declaration                 { $$ = $1; }
  | statement                   { $$ = $1; }
  | compound_body declaration   { $$ = tree->appendToList(eSTMTLIST, $1, $2, LINE); }
  | compound_body statement     { $$ = tree->appendToList(eSTMTLIST, $1, $2, LINE); }
  ;

statement_list
  : statement                   { $$ = $1; }
  | statement_list statement    { $$ = tree->appendToList(eSTMTLIST, $1, $2, LINE); }
  ;

expression_statement
  : ';'                         { $$ = nullptr; }
  | expression ';'              { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement                    { $$ = tree->makeCommand(eIF, {$3, $5}, LINE); }
  | KW_IF '(' expression ')' statement KW_ELSE statement  { $$ = tree->makeCommand(eIFELSE, {$3, $5, $7}, LINE); }
  | KW_SWITCH '(' expression ')' compound_statement       { $$ = tree->makeCommand(eSWITCH, {$3, $5}, LINE); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement
      { $$ = tree->makeCommand(eWHILE, {$3, $5}, LINE); tree->noteFirstLine($$, $1); }
  | KW_DO statement KW_WHILE '(' expression ')' ';'
      { $$ = tree->makeDoWhile($5, $2, LINE); tree->noteFirstLine($$, $1); }
  | KW_FOR '(' declaration expression_statement ')' statement
      { $$ = tree->makeCommand(eFOR, {$3, $4, nullptr, $6}, LINE); tree->noteFirstLine($$, $1); }
  | KW_FOR '(' expression_statement expression_statement ')' statement
      { $$ = tree->makeCommand(eFOR, {$3, $4, nullptr, $6}, LINE); tree->noteFirstLine($$, $1); }
  | KW_FOR '(' declaration expression_statement expression ')' statement
      { $$ = tree->makeCommand(eFOR, {$3, $4, $5, $7}, LINE); tree->noteFirstLine($$, $1); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement
      { $$ = tree->makeCommand(eFOR, {$3, $4, $5, $7}, LINE); tree->noteFirstLine($$, $1); }
  | KW_REPEAT '(' expression ')' statement
      { $$ = tree->makeCommand(eREPEAT, {$3, $5}, LINE); tree->noteFirstLine($$, $1); }
  ;

jump_statement
  : KW_CONTINUE ';'             { $$ = tree->makeCommand(eCONTINUE, {}, LINE); }
  | KW_BREAK ';'                { $$ = tree->makeCommand(eBREAK, {}, LINE); }
  | KW_RETURN ';'               { $$ = tree->makeCommand(eRETURN, {}, LINE); }
  | KW_RETURN expression ';'    { $$ = tree->makeCommand(eRETURN, {$2}, LINE); }
  ;

translation_unit
  : %empty
  | external_declaration_list   { tree->setRoot($1); }
  ;

external_declaration_list
  : external_declaration                              { $$ = $1; }
  | external_declaration_list external_declaration    { $$ = tree->appendToList(eSTMTLIST, $1, $2, LINE); }
  ;

external_declaration
  : function_definition         { $$ = $1; }
  | declaration                 { $$ = $1; }
  | statement_list              { $$ = $1; }
  ;

function_definition
  : type_specifier function_declarator compound_statement { $$ = tree->makeFunction($2, $3, $1, LINE); }
  ;

%%

namespace {

// Token names as messages show them: the historical names of the end of the
// input and of characters the grammar does not use.
const char *symbolText(yysymbol_kind_t kind) {
  switch (kind) {
  case YYSYMBOL_YYEOF: return "$end";
  case YYSYMBOL_YYUNDEF: return "$undefined";
  default: return yysymbol_name(kind);
  }
}

} // namespace

static int yyreport_syntax_error(const yypcontext_t *context, yyscan_t, ScannerState *state, SyntaxTree *) {
  yysymbol_kind_t unexpected = yypcontext_token(context);
  std::string message = "syntax error";
  if (unexpected != YYSYMBOL_YYEMPTY) {
    message += ", unexpected ";
    message += symbolText(unexpected);
    std::array<yysymbol_kind_t, 4> expected{};
    int count = yypcontext_expected_tokens(context, expected.data(), static_cast<int>(expected.size()));
    for (int i = 0; i < count; ++i) {
      message += i == 0 ? ", expecting " : " or ";
      message += symbolText(expected[static_cast<size_t>(i)]);
    }
  }
  state->report(state->line, message);
  return 0;
}
