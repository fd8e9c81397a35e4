/*
 * Runs Boost.JSON's event parser over a calibration text without ever building a document from it.
 * checkCalibJson parses with a handler that drops all values and reports where the syntax breaks;
 * readCalibJson parses with ToSink, which joins split keys and scalars and passes them on to the
 * caller's sink. The second pass discards the parser's error, so the check has to come first: on a
 * broken text the sink would get the values up to the break and nobody would be told.
 */
#include "impedance/detail/CalibJsonStream.h"

#include <cstdint>

#include <boost/json/basic_parser_impl.hpp>

namespace vexal::detail {
namespace {

using boost::json::error_code;
using boost::json::string_view;

/// The parser's handler without a sink: only the syntax is checked.
struct SyntaxOnly {
  // The parser takes these limits from its handler. The largest size_t value means that sizes are
  // not limited here; the nesting limit comes from the default parse_options.
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // Returning true tells the parser to go on.
  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t, error_code&) { return true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t, error_code&) { return true; }
  bool on_key_part(string_view, std::size_t, error_code&) { return true; }
  bool on_key(string_view, std::size_t, error_code&) { return true; }
  bool on_string_part(string_view, std::size_t, error_code&) { return true; }
  bool on_string(string_view, std::size_t, error_code&) { return true; }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t, string_view, error_code&) { return true; }
  bool on_uint64(std::uint64_t, string_view, error_code&) { return true; }
  bool on_double(double, string_view, error_code&) { return true; }
  bool on_bool(bool, error_code&) { return true; }
  bool on_null(error_code&) { return true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }
};

/// Hands the parser's events to the sink: a key or a scalar that comes in parts is joined first.
class ToSink : public SyntaxOnly {
 public:
  explicit ToSink(CalibJsonSink& sink) : sink_(sink) {}

  // These functions hide those of SyntaxOnly rather than override them. That works because the
  // parser is instantiated with ToSink itself and calls its members directly.
  bool on_object_begin(error_code&) { return open(false); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(true); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  // The parser passes only the last piece here, so it is appended to whatever on_key_part has
  // gathered.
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
  // The converted number is ignored and its text is passed on, so 1.50 reaches the sink as "1.50"
  // and the reader chooses the type.
  bool on_int64(std::int64_t, string_view s, error_code&) { return scalar(s); }
  bool on_uint64(std::uint64_t, string_view s, error_code&) { return scalar(s); }
  bool on_double(double, string_view s, error_code&) { return scalar(s); }
  bool on_bool(bool b, error_code&) { return scalar(b ? "true" : "false"); }
  bool on_null(error_code&) { return scalar("null"); }

 private:
  // The key is used up by the container, so its first element starts with an empty one:
  // {"a":[1,2]} gives open("a", true), scalar("", "1"), scalar("", "2"), close().
  bool open(bool array) {
    sink_.open(key_, array);
    key_.clear();
    return true;
  }
  bool close() {
    sink_.close();
    return true;
  }
  bool scalar(string_view last) {
    // Most scalars come whole: they are handed over without a copy.
    if (text_.empty()) {
      // The view points into memory of the parser or the text, and key_ is cleared below: a sink
      // has to copy what it wants to keep beyond the call.
      sink_.scalar(key_, std::string_view(last.data(), last.size()));
    } else {
      text_.append(last.data(), last.size());
      sink_.scalar(key_, text_);
      // Text left here would be put in front of the next scalar.
      text_.clear();
    }
    key_.clear();
    return true;
  }

  CalibJsonSink& sink_;
  std::string key_;
  std::string text_;
};

/// The parser's error and the offset of the byte it stopped at.
struct ParseEnd {
  error_code ec;
  std::size_t offset = 0;
};

// The arguments go to the handler's constructor: none for SyntaxOnly, the sink for ToSink.
template <class Handler, class... Arguments>
ParseEnd parse(std::string_view json, Arguments&... arguments) {
  boost::json::basic_parser<Handler> parser(boost::json::parse_options{}, arguments...);
  ParseEnd end;
  // The false says that no more input follows, so a text that stops early ends with the error
  // incomplete instead of waiting for more. For "{} x" the parser stops at offset 3 of 4, which
  // becomes extra_data below.
  end.offset = parser.write_some(false, json.data(), json.size(), end.ec);
  // The parser stops after one document; anything but white space after it is no calibration text.
  if (!end.ec && end.offset != json.size()) end.ec = boost::json::error::extra_data;
  return end;
}

}  // namespace

bool checkCalibJson(std::string_view json, std::string& error) {
  // A byte-order mark is no JSON: the parser would call it a syntax error at the first byte.
  if (json.starts_with("\xEF\xBB\xBF")) {
    error = "the text begins with a byte-order mark (EF BB BF)";
    return false;
  }
  const ParseEnd end = parse<SyntaxOnly>(json);
  // On success the error string is left as the caller passed it.
  if (!end.ec) return true;
  if (end.ec == boost::json::error::extra_data) {
    error = "text follows the JSON value at byte " + std::to_string(end.offset);
  } else if (end.ec == boost::json::error::incomplete) {
    // The text itself ran out, so its length is the place to report.
    error = "the text ends inside the JSON value, at byte " + std::to_string(json.size());
  } else {
    error = end.ec.message() + " at byte " + std::to_string(end.offset);
  }
  return false;
}

void readCalibJson(std::string_view json, CalibJsonSink& sink) { parse<ToSink>(json, sink); }

}  // namespace vexal::detail
