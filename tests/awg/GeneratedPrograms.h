// Sequencer programs of a given number of lines, in the shapes the compiler's benchmarks measure.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::awg::benchmarks {

/// Line `i` of an expression program: a statement over a hundred names, as generated code writes them.
inline std::string expressionLine(int i) {
  return "x" + std::to_string(i % 97) + " = (a + " + std::to_string(i) + ") * 0x1F << 2; // line\n";
}

/// Expression statements over a hundred names, as generated code writes them.
inline std::string expressionLines(int count) {
  std::string source;
  for (int i = 0; i < count; ++i) source += expressionLine(i);
  return source;
}

/// One new name per line, alternately a register variable and a compile-time one.
inline std::string declarationLines(int count) {
  std::string source;
  for (int i = 0; i < count; i += 2) source += "var v" + std::to_string(i) + ";\ncvar c" + std::to_string(i) + ";\n";
  return source;
}

/// Statements of every kind over ten registers (as many as the sequencer's
/// registers hold with the temporaries beside them) and a hundred compile-time
/// variables: arithmetic, comparisons, conditionals and assignments.
inline std::string statementLines(int count) {
  std::string source;
  for (int i = 0; i < 10; ++i) source += "var x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 100; ++i) source += "cvar c" + std::to_string(i) + " = 1;\n";
  for (int i = 110; i < count; ++i) {
    const std::string a = std::to_string(i % 100), b = std::to_string((i * 7) % 100);
    const std::string x = std::to_string(i % 10), y = std::to_string((i * 7) % 10);
    switch (i % 5) {
    case 0: source += "x" + x + " = x" + y + " + c" + a + " * 3;\n"; break;
    case 1: source += "if (x" + x + " > 3) { x" + y + " = x" + y + " << 2; } else { x" + y + " = 1; }\n"; break;
    case 2: source += "c" + a + " = c" + b + " + 1;\n"; break;
    case 3: source += "x" + x + " = (x" + y + " == c" + a + ") && x" + x + ";\n"; break;
    default: source += "x" + x + "++;\n"; break;
    }
  }
  return source;
}

/// Register arithmetic, conditionals and loops over ten variables, one statement a line.
inline std::string registerLines(int lines) {
  std::string source;
  for (int v = 0; v < 10; ++v) source += "var a" + std::to_string(v) + " = " + std::to_string(v) + ";\n";
  for (int i = 10; i < lines; ++i) {
    const std::string target = "a" + std::to_string(i % 10), other = "a" + std::to_string((i * 7 + 3) % 10);
    switch (i % 8) {
    case 5:
      source += "if (" + target + " > " + std::to_string(i % 100) + ") { " + target + " = " + other + " + 1; }\n";
      break;
    case 7:
      source += "while (" + target + " < " + std::to_string(i % 50) + ") { " + target + " = " + target + " + 7; }\n";
      break;
    default: source += target + " = " + other + " + " + std::to_string(i) + ";\n"; break;
    }
  }
  return source;
}

/// Plays, loops and a dozen variables that stay live from the start to the
/// end, as a measurement program is written: more values than the
/// sequencer's registers hold at once (the waveforms' addresses among them),
/// so the register allocation fails first and loads constants again beside
/// their uses.
inline std::string playingLines(int count) {
  constexpr int variables = 12;
  std::string source;
  for (int w = 0; w < 4; ++w)
    source += "wave w" + std::to_string(w) + " = gauss(1024, 512, " + std::to_string(100 + w) + ");\n";
  for (int v = 0; v < variables; ++v)
    source += "var a" + std::to_string(v) + " = " + std::to_string(v * 1000003) + ";\n";
  for (int i = 4 + variables; i < count - variables; ++i) {
    const std::string target = "a" + std::to_string(i % variables);
    const std::string other = "a" + std::to_string((i * 5 + 7) % variables);
    const std::string wave = "w" + std::to_string(i % 4);
    switch (i % 6) {
    case 0: source += "playWave(" + wave + ");\n"; break;
    case 1: source += "repeat (" + other + ") { playWave(" + wave + "); " + target + " += 1; }\n"; break;
    case 2:
      source += "while (" + target + " < " + std::to_string(i % 100) + ") { " + target + " = " + target + " + 7; }\n";
      break;
    case 3: source += target + " = " + other + " + " + std::to_string(100000 + i * 4099) + ";\n"; break;
    case 4: source += "if (" + target + " > 5) { playWave(" + wave + "); }\n"; break;
    default: source += target + " = " + target + " + " + other + ";\n"; break;
    }
  }
  // Every variable is read at the end, so all of them are live throughout.
  for (int v = 0; v < variables; ++v) source += "setUserReg(" + std::to_string(v) + ", a" + std::to_string(v) + ");\n";
  return source;
}

/// A dozen live variables, each line loading one of them with a constant of
/// two halves.
inline std::string constantLines(int count) {
  constexpr int variables = 12;
  std::string source;
  for (int v = 0; v < variables; ++v) source += "var a" + std::to_string(v) + ";\n";
  for (int i = variables; i < count - variables; ++i)
    source += "a" + std::to_string(i % variables) + " = " + std::to_string(0x10000 + i * 4099) + ";\n";
  for (int v = 0; v < variables; ++v) source += "setUserReg(" + std::to_string(v) + ", a" + std::to_string(v) + ");\n";
  return source;
}

/// The tokens that may run as long as the program itself.
enum class LongToken { blockComment, blanks, identifier, textLiteral };

/// A statement before and after one token of `bytes` characters: a block
/// comment of one word, blanks between the statements, the name assigned to,
/// or the text assigned.
inline std::string longTokenProgram(LongToken kind, size_t bytes) {
  std::string source = "var x = 1;\n";
  switch (kind) {
  case LongToken::blockComment: source += "/*" + std::string(bytes, 'c') + "*/\n"; break;
  case LongToken::blanks: source += std::string(bytes, ' '); break;
  case LongToken::identifier: source += "var " + std::string(bytes, 'n') + " = 2;\n"; break;
  case LongToken::textLiteral: source += "string s = \"" + std::string(bytes, 't') + "\";\n"; break;
  }
  return source + "x = 3;\n";
}

/// Expression statements of `expressionLines` up to `bytes` characters.
inline std::string expressionBytes(size_t bytes) {
  std::string source;
  for (int i = 0; source.size() < bytes; ++i) source += expressionLine(i);
  return source;
}

/// The kinds of statement `generatedLoopBody` draws from, as bits.
enum BodyKinds : unsigned {
  waveStatements = 1,    ///< joins, cuts and scalings of short waves, elements read from them
  numberStatements = 2,  ///< arithmetic, a ternary with min and max, calls of a one-line user function
  textStatements = 4,    ///< short texts built and compared
  everyStatement = 7,
};

/// The user function and variables that the statements of `generatedLoopBody`
/// use, declared before the loop.
inline std::string generatedBodyHead() {
  return "cvar c = 0;\ncvar n = 0;\nstring s = \"\";\nconst g(const x, const y) { return (x * 3 + y) % 65521; }\n";
}

/// A loop body of `statements` statements drawn by a small generator from
/// `seed`, of the kinds `kinds`, as programs write them: each makes a few
/// distinct waveforms (lengths of a few values) and finds them again in the
/// iterations after the first few.
inline std::string generatedLoopBody(uint32_t seed, int statements, unsigned kinds = everyStatement) {
  uint32_t state = seed * 2654435761u + 1;
  const auto next = [&](uint32_t count) {
    state = state * 1664525u + 1013904223u;
    return (state >> 16) % count;
  };
  std::string body;
  int waves = 0;
  for (int k = 0; k < statements;) {
    const std::string w = "w" + std::to_string(waves);
    const std::string length = std::to_string(4 + next(8)) + (next(2) ? " + i % " + std::to_string(2 + next(3)) : "");
    const std::string other =
        waves > 0 && next(2) ? "w" + std::to_string(next(static_cast<uint32_t>(waves))) : "ones(3)";
    switch (next(9)) {
    case 0:
      if (!(kinds & waveStatements)) continue;
      body += "wave " + w + " = join(zeros(" + length + "), " + other + "); n = n + " + w + "[1];";
      ++waves;
      break;
    case 1:
      if (!(kinds & waveStatements)) continue;
      body += "wave " + w + " = cut(join(ones(" + length + "), zeros(4)), 1, 3); n = n + " + w + "[1];";
      ++waves;
      break;
    case 2:
      if (!(kinds & waveStatements)) continue;
      body += "wave " + w + " = scale(join(" + other + ", ones(" + length + ")), 0.5); n = n + " + w + "[2];";
      ++waves;
      break;
    case 3:
      if (!(kinds & waveStatements)) continue;
      body += "wave " + w + " = join(" + other + ", zeros(2), ones(" + length + ")); n = n + " + w + "[1];";
      ++waves;
      break;
    case 4:
      if (!(kinds & numberStatements)) continue;
      body += "c = (c * " + std::to_string(3 + next(5)) + " + i) % 65521;";
      break;
    case 5:
      if (!(kinds & numberStatements)) continue;
      body += "c = c > 500 ? max(c - i % 7, 0) : min(c + " + std::to_string(1 + next(9)) + ", 1000);";
      break;
    case 6:
      if (!(kinds & numberStatements)) continue;
      body += "c = g(c, i);";
      break;
    case 7:
      if (!(kinds & textStatements)) continue;
      body += "s = \"ab\" + \"c" + std::to_string(next(10)) + "\";";
      break;
    default:
      if (!(kinds & textStatements)) continue;
      body += "n = n + (s == \"abc" + std::to_string(next(10)) + "\");";
      break;
    }
    body += " ";
    ++k;
  }
  return body;
}

}  // namespace vexal::awg::benchmarks
