/*
 * Builds a tree of CalibJsonNode from a JSON text in one parser run. TreeBuilder gathers keys and
 * scalar texts from the events, adds each value to the innermost open container and keeps the open
 * containers on a stack. parseCalibJsonTree empties the root before the run and again after an
 * error, so a caller gets either the whole tree or an empty one.
 */
#include "impedance/detail/CalibJsonTree.h"

#include <boost/json/basic_parser_impl.hpp>

namespace vexal::detail {
namespace {

using boost::json::error_code;
using boost::json::string_view;

/// Builds the tree from the parser's events. The stack holds the open containers, innermost last; only
/// the innermost one gains children, so the pointers to the outer ones stay valid.
class TreeBuilder {
 public:
  // No size limits are set by the handler; only the parser's own nesting limit applies.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit TreeBuilder(CalibJsonNode& root) : root_(root) {}

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) { return scalar(s); }
  bool on_number_part(string_view s, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code&) { return scalar(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return scalar(s); }
  bool on_double(double, string_view s, error_code&) { return scalar(s); }
  bool on_bool(bool b, error_code&) { return scalar(b ? "true" : "false"); }
  bool on_null(error_code&) { return scalar("null"); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  // Gives the node for the next value: the root while no container is open, otherwise a new last
  // child that takes the gathered key. The reference holds only until the same container gets
  // another child, since the vector may then move its elements.
  CalibJsonNode& add() {
    if (open_.empty()) return root_;
    CalibJsonNode& node = open_.back()->children.emplace_back();
    node.key = std::move(key_);
    // A moved-from string has no guaranteed content; clearing it makes sure that array elements
    // get an empty key.
    key_.clear();
    return node;
  }
  bool open() {
    open_.push_back(&add());
    return true;
  }
  bool close() {
    // The parser reports an end only for a container it has begun, so the stack is not empty here.
    open_.pop_back();
    return true;
  }
  bool scalar(string_view last) {
    // The last piece completes the text: "ab" from a part event and "c" here give "abc".
    text_.append(last.data(), last.size());
    add().text = std::move(text_);
    text_.clear();
    return true;
  }

  CalibJsonNode& root_;
  std::vector<CalibJsonNode*> open_;
  std::string key_;
  std::string text_;
};

}  // namespace

bool parseCalibJsonTree(std::string_view json, CalibJsonNode& root, std::string& error) {
  // The builder appends to the root's children, so those of an earlier parse would otherwise
  // remain.
  root = CalibJsonNode{};
  boost::json::basic_parser<TreeBuilder> parser(boost::json::parse_options{}, root);
  error_code ec;
  const std::size_t used = parser.write_some(false, json.data(), json.size(), ec);
  // The parser stops after one document; anything but white space after it is no calibration text.
  if (!ec && used != json.size()) ec = boost::json::error::extra_data;
  if (ec) {
    // Unlike checkCalibJson, this gives the parser's message without a byte offset.
    error = ec.message();
    root = CalibJsonNode{};
    return false;
  }
  return true;
}

}  // namespace vexal::detail
