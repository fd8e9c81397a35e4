// Normal form of a comma-separated list of node paths.
#pragma once

#include <string>
#include <string_view>

namespace vexal {

/// Splits the text at "," (a run of commas is one separator; a comma at either end gives an empty
/// first or last item), makes every item a `NodePath` and joins them with ",". Items are not
/// trimmed: an invalid item throws QVIllegalPathException. The empty text gives "/".
std::string normalizePathList(std::string_view paths);

}  // namespace vexal
