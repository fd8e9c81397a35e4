// Mathematical functions the sequencer language evaluates at compile time.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vexal::awg {

/// The compile-time mathematical functions by name: single-argument functions
/// and list functions, evaluated on doubles with the language's domain checks.
class MathCompiler {
 public:
  MathCompiler();
  MathCompiler(const MathCompiler&) = delete;
  MathCompiler& operator=(const MathCompiler&) = delete;

  /// Whether `name` is a function taking that many arguments (any count with `anyCount`).
  bool hasFunction(const std::string& name, std::size_t argumentCount, bool anyCount) const;
  /// The function's result; rejections raise MathCompilerException.
  double evaluate(const std::string& name, const std::vector<double>& arguments) const;

  /// A function found by its name once, for calls evaluated again and again.
  struct Function {
    const std::string* name = nullptr;
    const std::function<double(double)>* single = nullptr;
    const std::function<double(const std::vector<double>&)>* list = nullptr;
  };
  /// The function of that name; without a name when there is none.
  Function find(const std::string& name) const;
  /// `evaluate` of a function found.
  double evaluate(const Function& function, const std::vector<double>& arguments) const;

 private:
  /// Found by a hash: a loop calls them in every iteration.
  boost::unordered_flat_map<std::string, std::function<double(double)>> single_;
  boost::unordered_flat_map<std::string, std::function<double(const std::vector<double>&)>> list_;
};

}  // namespace vexal::awg
