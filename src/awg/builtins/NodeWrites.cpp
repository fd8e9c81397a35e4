// Node writes by path: setInt, setDouble and the node write they share.
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <boost/regex.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace vexal::awg {
namespace {

// Turns setInt and setDouble calls into the instruction sequence that writes one device node. Both
// builtins check their argument types and hand over to setNodeValue, which strips a core prefix,
// looks the path up, and picks the stores by the node's write mode and kind. WriteSequence gathers
// those stores in order, loading immediates through one shared register. Constants are converted
// to their bit patterns here, while a variable is stored straight from its register, so kinds that
// need a conversion refuse variables in some modes. The finished list is moved into the result
// only after the write has been recorded.
bool isNumber(VarType t) { return t == varVar || t == varConst || t == varCvar; }
bool isConstant(VarType t) { return t == varConst || t == varCvar; }

// Narrows to single precision first, then copies the bytes, since reading a float through an
// integer pointer would be undefined. For example, 1.0 gives 0x3F800000.
uint32_t floatBits(double value) {
  const float f = static_cast<float>(value);
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

uint64_t doubleBits(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

/// x truncated toward zero to 64 bits; beyond them (or not a number) saturated
/// instead of undefined.
int64_t truncatedToInt64(double x) {
  // NaN compares false with both limits below and would otherwise reach the cast.
  if (std::isnan(x)) return 0;
  // This literal rounds to 2^63 as a double, so the comparison must be >=: 2^63 itself does not
  // fit, and casting it would be undefined.
  if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordCharacter(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

/// The device prefix "/n/" of a path: the core the write is for, and the path behind it (at least two
/// word characters and slashes, ending in a word character). Read in one pass, as a program may pass a
/// path of megabytes in every iteration of a loop.
bool splitDevicePrefix(const std::string& path, unsigned long& core, std::string& rest) {
  if (path.empty() || path[0] != '/') return false;
  std::size_t slash = 1;
  while (slash < path.size() && isDigit(path[slash])) ++slash;
  // At least one digit and a closing slash are needed. "/3/sines/0/phaseshift" gives core 3 and
  // the rest "sines/0/phaseshift"; a path without this shape returns false and leaves both outputs
  // untouched.
  if (slash == 1 || slash == path.size() || path[slash] != '/') return false;
  const std::size_t start = slash + 1;
  // The subtraction cannot wrap, because the slash lies inside the path and start is therefore at
  // most its size.
  if (path.size() - start < 2 || !isWordCharacter(path.back())) return false;
  for (std::size_t k = start; k < path.size(); ++k)
    if (!isWordCharacter(path[k]) && path[k] != '/') return false;
  // The number is read as a 32-bit unsigned number.
  unsigned long long n = 0;
  for (std::size_t k = 1; k < slash; ++k) {
    n = n * 10 + static_cast<unsigned>(path[k] - '0');
    // Tested after each digit, so n stays far below the 64-bit limit however many digits follow.
    // 4294967295 passes; 4294967296 throws at its last digit.
    if (n > 4294967295ull)
      throw std::out_of_range("the core number of node path '" + quotedProgramText(path) +
                              "' is beyond the 32-bit integers (0 to 4294967295) it is read as: write the index of a "
                              "core (as in /0/" +
                              quotedProgramText(std::string_view(path).substr(start)) + ") or the path without it");
  }
  core = static_cast<unsigned long>(n);
  rest = path.substr(start);
  return true;
}

bool needsMultiFrequencyOption(const std::string& path) {
  // Built once, on the first call. regex_match must cover the whole path, so a longer path that
  // merely contains this text does not count.
  static const boost::regex oscselect("sines/[0-9]+/oscselect", boost::regex::icase);
  return boost::regex_match(path, oscselect);
}

/// Collects the entries of one node write in order.
class WriteSequence {
 public:
  WriteSequence(AsmCommands& asmCommands, int reg) : asm_(asmCommands), reg_(reg) {}

  /// k -> address: the word loaded into the write register and stored.
  void word(uint32_t k, int address) {
    append(asm_.addi(reg_, 0, static_cast<int>(k)));
    entries_.push_back(asm_.suser(reg_, address));
  }
  /// The value's immediate (clamped to 32 bits with warning 5) -> address.
  void value(const Value& v, int address) {
    append(asm_.addi(reg_, 0, v));
    entries_.push_back(asm_.suser(reg_, address));
  }
  /// A register -> address (R0 stores 0).
  void store(int reg, int address) { entries_.push_back(asm_.suser(reg, address)); }
  // Low half first, then the high half: 0x0000000100000002 stores 2 at lowAddress and 1 at
  // highAddress. Both halves pass through the same register, so each store has to follow its own
  // load directly.
  void pair(uint64_t w, int lowAddress, int highAddress) {
    word(static_cast<uint32_t>(w), lowAddress);
    word(static_cast<uint32_t>(w >> 32), highAddress);
  }
  void add(Assembler entry) { entries_.push_back(std::move(entry)); }
  AsmList& entries() { return entries_; }

 private:
  void append(AsmList list) {
    for (auto& e : list) entries_.push_back(std::move(e));
  }

  AsmCommands& asm_;
  int reg_;
  AsmList entries_;
};

}  // namespace

EvalResultsPtr CustomFunctions::setInt(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 2) throw CustomFunctionsException(ErrorMessages::get(182));
  if (args[0].varType != varString)
    throw CustomFunctionsException(ErrorMessages::format(183, varTypeToString(args[0].varType)));
  if (!isNumber(args[1].varType))
    throw CustomFunctionsException(ErrorMessages::format(184, varTypeToString(args[1].varType)));
  // The scale is fixed at 1, as setInt takes none.
  return setNodeValue(args[0], args[1], EvalResultValue{varConst, kindNone, Value(1.0), -1}, scope);
}

EvalResultsPtr CustomFunctions::setDouble(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 2 && args.size() != 3) throw CustomFunctionsException(ErrorMessages::get(178));
  const EvalResultValue scale = args.size() == 3 ? args[2] : EvalResultValue{varConst, kindNone, Value(1.0), -1};
  if (args[0].varType != varString)
    throw CustomFunctionsException(ErrorMessages::format(179, varTypeToString(args[0].varType)));
  if (!isNumber(args[1].varType))
    throw CustomFunctionsException(ErrorMessages::format(180, varTypeToString(args[1].varType)));
  // The scale must be known here because its float bits are written as an immediate; the value
  // itself may be a variable.
  if (!isConstant(scale.varType))
    throw CustomFunctionsException(ErrorMessages::format(181, varTypeToString(scale.varType)));
  return setNodeValue(args[0], args[1], scale, scope);
}

// Builds the whole write in one pass: path, look-up, option check, stores, record. Everything that
// depends on the path alone is settled before a register is allocated. An argument of kind
// kindArg, or a prefix naming this core, returns an empty result with no instructions and no
// record.
EvalResultsPtr CustomFunctions::setNodeValue(const EvalResultValue& pathArg, const EvalResultValue& valueArg,
                                             const EvalResultValue& scaleArg, Resources& scope) {
  auto r = newResults();
  if (pathArg.kind == kindArg) return r;
  // The path is read where its value keeps it, never copied whole: a program may pass a text of
  // megabytes in every iteration of a loop, and the messages quote its first characters only.
  std::string converted;
  const std::string& given =
      pathArg.value.kind() == ValueKind::String ? pathArg.value.text() : (converted = pathArg.value.toString());
  // Matched against the device prefix, cut behind it and looked up.
  generator_.budget().spend(workRates::nodePath, given.size());
  unsigned long core = 0;
  std::string rest;
  const bool prefixed = splitDevicePrefix(given, core, rest);
  // A write prefixed with the core's own number is left out on that core.
  if (prefixed && core == config_.coreIndex) return r;
  // The early return above comes before the look-up, so on the core that is left out the path is
  // not checked against the map. With any other core number the prefix is dropped and the bare
  // path is written.
  const std::string& path = prefixed ? rest : given;
  const NodeRegister node = lookupNode(path);
  if (needsMultiFrequencyOption(path) && !requireOption("MF"))
    throw CustomFunctionsValueException(ErrorMessages::format(127, quotedProgramText(path)), 0);
  // Messages quote the path as the program gave it, prefix included.
  const std::string shown = quotedProgramText(given);

  const int reg = scope.allocateRegister();
  WriteSequence out(asm_, reg);
  const bool var = valueArg.varType == varVar;
  auto warnPrecision = [&](const char* word) { warn(ErrorMessages::format(123, shown, word)); };
  // Warns when the 32-bit integer differs from the value, as for 2.5. The checks here that call
  // warnPrecision do not stop the write.
  auto integerCheck = [&](const Value& v) {
    if (v.toDouble() != static_cast<double>(v.toInt())) warnPrecision("integer");
  };
  // Accepts whole numbers from 0 up to, but not including, 2^31. The range test is negated so that
  // NaN warns as well. A value that warns, such as -1, is still written as a 64-bit pair.
  auto longIndirectCheck = [&](const Value& v) {
    const double x = v.toDouble();
    if (!(x >= 0 && x < 2147483648.0) || x != std::trunc(x)) warnPrecision("long");
  };
  // Covers the full signed 64-bit range, so -1 passes here although it warns in the indirect form.
  auto longDirectCheck = [&](const Value& v) {
    const double x = v.toDouble();
    if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0) || x != std::trunc(x)) warnPrecision("long");
  };
  auto refuseVar = [&](int message) {
    if (var) throw CustomFunctionsException(ErrorMessages::format(message, shown));
  };
  const uint32_t address = static_cast<uint32_t>(node.address);

  // An indirect write fills 16 with a number chosen by the node's kind, 17 with the node's
  // address, 18 and for wide values 19 with the value, and 20 with the scale. The trap comes last,
  // once these are stored.
  if (node.mode == NodeWriteMode::indirect) {
    bool scaled = true;
    switch (node.kind) {
    case NodeValueKind::int32:
      out.word(1, 16);
      out.word(address, 17);
      if (var) {
        out.store(valueArg.reg, 18);
      } else {
        integerCheck(valueArg.value);
        out.value(valueArg.value, 18);
      }
      break;
    case NodeValueKind::int64:
      out.word(2, 16);
      out.word(address, 17);
      if (var) {
        out.store(valueArg.reg, 18);
        // A register supplies the low word only; the high word is written as 0.
        out.store(0, 19);
      } else {
        longIndirectCheck(valueArg.value);
        out.pair(static_cast<uint64_t>(truncatedToInt64(valueArg.value.toDouble())), 18, 19);
      }
      break;
    case NodeValueKind::float32:
      // A register's content is stored as it stands, not as float bits, and the number in 16 tells
      // the two apart: 12 for a register, 3 for a constant. The float64 case does the same with 13
      // and 4.
      out.word(var ? 12 : 3, 16);
      out.word(address, 17);
      if (var)
        out.store(valueArg.reg, 18);
      else
        out.word(floatBits(valueArg.value.toDouble()), 18);
      break;
    case NodeValueKind::float64:
      out.word(var ? 13 : 4, 16);
      out.word(address, 17);
      if (var)
        out.store(valueArg.reg, 18);
      else
        out.pair(doubleBits(valueArg.value.toDouble()), 18, 19);
      break;
    case NodeValueKind::frequency:
      // frequencyWord needs the value while the program is compiled, so a variable is refused. The
      // phase case follows the same rule.
      refuseVar(124);
      out.word(2, 16);
      out.word(address, 17);
      out.pair(static_cast<uint64_t>(frequencyWord(valueArg.value.toDouble(), sampleRate())), 18, 19);
      // Address 20 is not written for frequencies and phases, so a scale given to setDouble has no
      // effect on them.
      scaled = false;
      break;
    case NodeValueKind::phase:
      refuseVar(125);
      out.word(3, 16);
      out.word(address, 17);
      out.word(static_cast<uint32_t>(phaseWord(valueArg.value.toDouble())), 18);
      scaled = false;
      break;
    }
    if (scaled) {
      integerCheck(scaleArg.value);
      out.word(floatBits(scaleArg.value.toDouble()), 20);
    }
    if (config_.deviceType == DeviceType::DORVIK) {
      // The instrument expects address 0 read back and stored before the trap.
      const int readBack = scope.allocateRegister();
      out.add(asm_.luser(readBack, 0));
      out.add(asm_.suser(readBack, 0));
    }
    out.add(asm_.trap());
  } else {
    // A direct write stores the value first and the node's code after it. One-word kinds use 23
    // and then 22; two-word kinds use 23 and 25 and then 24. There is no scale and no trap.
    switch (node.kind) {
    case NodeValueKind::int32:
      if (var) {
        out.store(valueArg.reg, 23);
      } else {
        integerCheck(valueArg.value);
        out.value(valueArg.value, 23);
      }
      out.word(node.code, 22);
      break;
    case NodeValueKind::int64:
      if (var) {
        out.store(valueArg.reg, 23);
        out.store(0, 25);
      } else {
        longDirectCheck(valueArg.value);
        out.pair(static_cast<uint64_t>(truncatedToInt64(valueArg.value.toDouble())), 23, 25);
      }
      out.word(node.code, 24);
      break;
    case NodeValueKind::float32:
      refuseVar(122);
      out.word(floatBits(valueArg.value.toDouble()), 23);
      out.word(node.code, 22);
      break;
    case NodeValueKind::float64:
      refuseVar(122);
      out.pair(doubleBits(valueArg.value.toDouble()), 23, 25);
      out.word(node.code, 24);
      break;
    case NodeValueKind::frequency:
      refuseVar(124);
      out.pair(static_cast<uint64_t>(frequencyWord(valueArg.value.toDouble(), sampleRate())), 23, 25);
      out.word(node.code, 24);
      break;
    case NodeValueKind::phase:
      refuseVar(125);
      out.word(static_cast<uint32_t>(phaseWord(valueArg.value.toDouble())), 23);
      out.word(node.code, 22);
      break;
    }
  }
  // Recorded after the refusals above, so a refused write leaves no record. A two-word kind counts
  // both of its words.
  recordNodeWrite(node.address, nodeWordCount(node));
  r->appendAsm(std::move(out.entries()));
  if (node.mode == NodeWriteMode::indirect && config_.coreCount > 1) appendCoreSync(*r);
  return r;
}

}  // namespace vexal::awg
