/*
 * Evaluates named mathematical functions on doubles from two tables, one for functions of a single
 * number and one for functions of a list. The constructor fills both, and they stay unchanged
 * afterwards, which lets find hand out pointers into them. A call by name goes through find and
 * then the evaluation of the found function; a caller that repeats a call can keep the found
 * function and skip the lookup.
 */
#include "awg/math/MathCompiler.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vexal::awg {
namespace {

using Single = std::function<double(double)>;

// A function that rejects arguments outside its domain with message 129.
Single checked(const std::string& name, double (*f)(double), bool (*rejects)(double)) {
  // The name is captured by value, so the message can still name the function long after
  // construction. NaN passes the domain tests below, since its comparisons are false, and reaches
  // f.
  return [name, f, rejects](double x) {
    if (rejects(x)) throw MathCompilerException(ErrorMessages::format(129, name));
    return f(x);
  };
}

bool outsideUnit(double x) { return x > 1 || x < -1; }
bool belowOne(double x) { return x < 1; }
// Zero is not rejected, so ln(0) gives minus infinity rather than an exception.
bool negative(double x) { return x < 0; }
bool notInsideUnit(double x) { return x >= 1 || x <= -1; }

}  // namespace

MathCompiler::MathCompiler() {
  // The parameter type selects the double overload of std functions such as std::cos.
  auto plain = [](double (*f)(double)) { return Single(f); };
  single_ = {
      {"abs", plain(std::fabs)},
      {"acos", checked("acos", std::acos, outsideUnit)},
      {"acosh", checked("acosh", std::acosh, belowOne)},
      {"asin", checked("asin", std::asin, outsideUnit)},
      {"asinh", plain(std::asinh)},
      {"atan", plain(std::atan)},
      {"atanh", checked("atanh", std::atanh, notInsideUnit)},
      {"cos", plain(std::cos)},
      {"cosh", plain(std::cosh)},
      {"exp", plain(std::exp)},
      {"ln", checked("ln", std::log, negative)},
      {"log", checked("log", std::log10, negative)},
      {"log2", checked(
                   "log2", [](double x) { return std::log(x) / std::log(2.0); }, negative)},
      {"log10", checked("log10", std::log10, negative)},
      {"sign", [](double x) { return std::copysign(1.0, x); }},
      {"sin", plain(std::sin)},
      {"sinh", plain(std::sinh)},
      {"sqrt", plain(std::sqrt)},
      {"tan", plain(std::tan)},
      {"tanh", plain(std::tanh)},
      {"ceil", plain(std::ceil)},
      {"round", plain(std::round)},
      {"floor", plain(std::floor)},
  };
  list_ = {
      {"avg",
       [](const std::vector<double>& v) {
         // An empty list gives 0.0 / 0.0, which is NaN.
         return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
       }},
      {"max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }},
      {"min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }},
      {"pow",
       [](const std::vector<double>& v) {
         if (v.size() != 2) throw MathCompilerException(ErrorMessages::format(131, "pow"));
         return std::pow(v[0], v[1]);
       }},
      {"sum", [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); }},
  };
}

bool MathCompiler::hasFunction(const std::string& name, std::size_t argumentCount, bool anyCount) const {
  if (single_.count(name)) return anyCount || argumentCount == 1;
  // List functions accept any nonzero count here, pow included; its need for exactly two is
  // checked when it runs.
  if (list_.count(name)) return anyCount || argumentCount != 0;
  return false;
}

double MathCompiler::evaluate(const std::string& name, const std::vector<double>& arguments) const {
  const Function function = find(name);
  if (!function.name) throw MathCompilerException(ErrorMessages::format(206, quotedProgramText(name)));
  return evaluate(function, arguments);
}

MathCompiler::Function MathCompiler::find(const std::string& name) const {
  // The pointers refer to table entries and hold only while this compiler lives.
  if (auto it = single_.find(name); it != single_.end()) return {&it->first, &it->second, nullptr};
  if (auto it = list_.find(name); it != list_.end()) return {&it->first, nullptr, &it->second};
  return {};
}

double MathCompiler::evaluate(const Function& function, const std::vector<double>& arguments) const {
  // Precondition: find returned this function with a name, since the name is read first.
  const std::string& name = *function.name;
  if (function.single) {
    if (arguments.size() != 1) throw MathCompilerException(ErrorMessages::format(130, name));
    return (*function.single)(arguments[0]);
  }
  // For an empty range max_element returns the end, which must not be dereferenced, so this case
  // is answered before the call.
  if (arguments.empty() && (name == "max" || name == "min"))
    return std::nan("");  // no largest or smallest value of nothing
  return (*function.list)(arguments);
}

}  // namespace vexal::awg
