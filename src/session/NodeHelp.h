// Readable help text from the JSON node descriptions of a data server or a module.
#pragma once

#include <string>

namespace vexal {

/// One block per top-level member of the JSON object, in document order: an empty line, the node
/// path, the description wrapped at 80 columns, the "Properties: ", "Type: " and "Unit: " lines and,
/// when present, "Options:" with one indented block per option. An object without members gives
/// "\nNo corresponding node has been found. \n". Malformed JSON or a node lacking one of the four
/// members throws the JSON reader's error; no partial text is returned.
std::string renderNodeHelp(const std::string& json);

}  // namespace vexal
