// Fuzz entry: the help renderer over a JSON listing as a data server or a module sends it. Malformed
// text, missing members and nesting beyond the reader's limit are the property-tree library's errors;
// nothing else may come out of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/property_tree/exceptions.hpp>

#include "session/NodeHelp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json(reinterpret_cast<const char*>(data), size);
  try {
    volatile size_t length = vexal::renderNodeHelp(json).size();
    (void)length;
  } catch (const boost::property_tree::ptree_error&) {
    // The documented outcome of a listing that cannot be rendered.
  }
  return 0;
}
