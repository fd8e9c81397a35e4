// Small conversions of library values into Python objects, shared by every record builder.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::python {

namespace py = pybind11;

/// The text decoded as UTF-8; text that does not decode raises RuntimeError "Could not allocate
/// string object!", as an uncreatable str does.
py::str stringToPython(const std::string& text);
py::str stringToPython(const char* data, std::size_t size);
/// The texts as a list of str, each made by `stringToPython`.
py::list stringListToPython(const std::vector<std::string>& texts);
/// The text (a node path, a name, an id, a text value of a poll or a get) decoded as UTF-8, each byte
/// that is no part of valid UTF-8 written as "\x" and two hex digits: a path of the data server's that is
/// no text still names its data, and one text value costs a poll none of its other values.
py::str decodeUtf8(std::string_view text);
/// A text of the data server (`what`: "listing", "help text") decoded as UTF-8; one that does not decode
/// raises RuntimeError `noUtf8Text`, as the library's other errors do.
py::str serverTextToPython(const std::string& text, const char* what);
/// "The data server's <what> is no UTF-8 text (byte 0x<hh> at offset <n>).": `text` holds a stray byte at
/// `offset`.
std::string noUtf8Text(const std::string& what, std::string_view text, std::size_t offset);
/// A one-dimensional float64 array holding a copy of the values.
py::object doublesToArray(const std::vector<double>& values);
/// A one-dimensional float64 array of one element.
py::object scalarToArray(double value);

}  // namespace vexal::python
