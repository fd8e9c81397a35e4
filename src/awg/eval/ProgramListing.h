// The debug listing of a program's entries.
#pragma once

#include "awg/backend/Assembler.h"

#include <ostream>
#include <vector>

namespace vexal::awg {

/// One line per entry: source line and id right-aligned in three places, then the
/// instruction text (its texts from `texts`, its comment from `comments` by
/// position when given); pseudo entries show their node when `showNodes` is set.
void printProgramListing(std::ostream& out, const AsmList& entries, const AsmTexts& texts, bool showNodes,
                         const std::vector<TextId>& comments = {});
/// The listing on the standard output stream.
void printProgramListing(const AsmList& entries, const AsmTexts& texts, bool showNodes,
                         const std::vector<TextId>& comments = {});

}  // namespace vexal::awg
