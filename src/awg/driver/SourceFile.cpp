/*
 * Reads a program's source text through a size-bounded reader and turns each outcome other than a
 * full read into an AwgCompilerError that names the path.
 */
#include "awg/driver/SourceFile.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/RegularFileReader.h"

#include <cerrno>
#include <cstring>

namespace vexal::awg {

std::string readSourceFile(const std::string& path) {
  RegularFileReader file(path);
  const std::string named = "Input file '" + path + "'";
  // Looked at before reading, so that a missing path gets message 109; other open errors are
  // explained in the cannotOpen case.
  const int openError = file.openError();
  if (openError == ENOENT || openError == ENOTDIR) throw AwgCompilerError(ErrorMessages::format(109, path));
  std::string text;
  switch (readFileBounded(file, kMaxSourceFileBytes, text)) {
  case BoundedRead::read: return text;
  case BoundedRead::cannotOpen:
    throw AwgCompilerError(named + " cannot be read" +
                           (openError != 0 ? " (" + std::string(std::strerror(openError)) + ")" : std::string()));
  case BoundedRead::notRegularFile: throw AwgCompilerError(named + " is not a regular file");
  case BoundedRead::tooLarge:
    // The shift turns bytes into MiB: 64 << 20 prints as 64.
    throw AwgCompilerError(named + " is larger than " + std::to_string(kMaxSourceFileBytes >> 20) +
                           " MiB, the most a program's source file may have");
  }
  // Reached when the outcome matches none of the cases.
  throw AwgCompilerError(named + " cannot be read");
}

}  // namespace vexal::awg
