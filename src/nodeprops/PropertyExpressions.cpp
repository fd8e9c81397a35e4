#include "nodeprops/PropertyExpressions.h"

#include "foundation/logging/Logging.h"

#include <mpParser.h>

#include <boost/regex.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <variant>

namespace vexal {
namespace {

// A value that keeps expanding into new expressions would otherwise loop for ever.
constexpr int maxExpansionPasses = 256;

// Expressions are ASCII; one library character per byte whatever its character width.
mup::string_type toParserText(const std::string& text) { return mup::string_type(text.begin(), text.end()); }

std::string fromParserText(const mup::string_type& text) {
  std::string result;
  result.reserve(text.size());
  for (const auto c : text) {
    result += static_cast<char>(c);
  }
  return result;
}

/// A group text as an integer literal (decimal, 0x hexadecimal or 0 octal, clamped to 32 bits)
/// when the whole text reads as one, else the text itself.
std::variant<mup::int_type, std::string> parameterValue(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long number = std::strtoll(begin, &end, 0);
  if (end != begin + text.size()) {
    return text;
  }
  if (number > INT32_MAX) {
    number = INT32_MAX;
  } else if (number < INT32_MIN) {
    number = INT32_MIN;
  }
  return static_cast<mup::int_type>(number);
}

/// The expression parser and the values bound to p0, p1, ...; one for the process, used in turns.
class ParserStateKeeper {
 public:
  ParserStateKeeper() : parser_(mup::pckALL_NON_COMPLEX) {
    parser_.EnableAutoCreateVar(true);
    values_.reserve(10);
  }
  ParserStateKeeper(const ParserStateKeeper&) = delete;
  ParserStateKeeper& operator=(const ParserStateKeeper&) = delete;

  void setParameters(const NodePathMatch& match) {
    for (std::size_t i = 0; i < match.size(); ++i) {
      const std::string name = "p" + std::to_string(i);
      const auto value = parameterValue(match[i].value_or(""));
      try {
        if (i < values_.size()) {
          mup::Value& bound = *values_[i];
          if (std::holds_alternative<std::string>(value) && bound.IsString()) {
            bound = toParserText(std::get<std::string>(value));
            continue;
          }
          if (std::holds_alternative<mup::int_type>(value) && bound.IsInteger()) {
            bound = std::get<mup::int_type>(value);
            continue;
          }
          values_[i] = makeValue(value);
        } else {
          values_.push_back(makeValue(value));
        }
        const mup::string_type parserName = toParserText(name);
        // Also drops a variable that an earlier expression created by using the name unbound.
        if (parser_.IsVarDefined(parserName)) {
          parser_.RemoveVar(parserName);
        }
        parser_.DefineVar(parserName, mup::Variable(values_[i].get()));
      } catch (const mup::ParserError& error) {
        VEXAL_LOG(error) << "Error creating parameter p" << i << ": " << fromParserText(error.GetMsg());
      }
    }
  }

  std::string evaluate(const std::string& expression) {
    std::string result = "[ERROR]";
    try {
      parser_.SetExpr(toParserText(expression));
      const mup::IValue& value = parser_.Eval();
      result = fromParserText(value.IsString() ? value.GetString() : value.ToString());
    } catch (const mup::ParserError& error) {
      VEXAL_LOG(error) << "Error evaluating '" << expression << "': " << fromParserText(error.GetMsg());
    }
    return result;
  }

 private:
  static std::shared_ptr<mup::Value> makeValue(const std::variant<mup::int_type, std::string>& value) {
    if (const auto* number = std::get_if<mup::int_type>(&value)) {
      return std::make_shared<mup::Value>(*number);
    }
    return std::make_shared<mup::Value>(toParserText(std::get<std::string>(value)));
  }

  mup::ParserX parser_;
  std::vector<std::shared_ptr<mup::Value>> values_;
};

// Guards the keeper's creation and every use: the parser and its bound values are shared state.
std::mutex keeperMutex;

ParserStateKeeper& keeper() {
  static ParserStateKeeper instance;
  return instance;
}

}  // namespace

NodePropertyMap expandPropertyExpressions(const NodePropertyMap& simpleProperties, const NodePathMatch& match) {
  static const boost::regex expression(R"(\$\{([^}]+)\})");
  NodePropertyMap result;
  std::unique_lock<std::mutex> lock(keeperMutex, std::defer_lock);
  bool parametersBound = false;
  for (const auto& [name, original] : simpleProperties) {
    std::string text = original;
    boost::smatch found;
    for (int pass = 0; pass < maxExpansionPasses && boost::regex_search(text, found, expression); ++pass) {
      if (!parametersBound) {
        lock.lock();
        keeper().setParameters(match);
        parametersBound = true;
      }
      const std::string value = keeper().evaluate(found[1].str());
      text = found.prefix().str() + value + found.suffix().str();
    }
    result[name] = std::move(text);
  }
  return result;
}

}  // namespace vexal
