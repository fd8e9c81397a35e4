#include "fileformats/common/SaveTemplate.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "fileformats/common/ReplacingFile.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "foundation/utilities/QVFolder.h"
#include "foundation/utilities/RegularFileReader.h"

namespace vexal {

namespace {

[[noreturn]] void refuseTemplate(const std::string& path, const std::string& reason) {
  VEXAL_THROW(QVException("Could not read save template " + path + ": " + reason));
}

}  // namespace

SaveTemplate parseSaveTemplate(std::istream& input) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(input, line)) lines.push_back(line);
  SaveTemplate result;
  if (lines.empty()) return result;
  result.row = lines.back() + "\n";
  lines.pop_back();
  for (const std::string& kept : lines) {
    result.header += kept;
    result.header += '\n';
  }
  return result;
}

SaveTemplate makeSaveTemplate(const std::string& text) {
  std::istringstream input(text);
  return parseSaveTemplate(input);
}

SaveTemplate loadSaveTemplate(const std::string& defaultText, const std::string& path, bool binary) {
  std::error_code lookError;
  if (std::filesystem::status(std::filesystem::path(path), lookError).type() == std::filesystem::file_type::not_found) {
    VEXAL_LOG(status) << "Creating default save template in " << path;
    createDefaultSaveTemplate(defaultText, path, binary);
  }
  // Read without waiting and within a bound: a named pipe in the template's place would hold the
  // save until someone writes into it, and the whole template is kept while the file is written.
  RegularFileReader file{std::filesystem::path(path)};
  std::string text;
  switch (readFileBounded(file, kMaxSaveTemplateBytes, text)) {
  case BoundedRead::read: break;
  case BoundedRead::cannotOpen:
    refuseTemplate(path,
                   file.openError() != 0 ? std::generic_category().message(file.openError()) : "it cannot be read");
  case BoundedRead::notRegularFile: refuseTemplate(path, "it is not a regular file");
  case BoundedRead::tooLarge:
    refuseTemplate(path, "it is larger than " + std::to_string(kMaxSaveTemplateBytes >> 20) + " MiB");
  }
  // Without a line to lay out, every data file would be written empty and the save reported done.
  if (std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }))
    refuseTemplate(path, "it is empty");
  return makeSaveTemplate(text);
}

// Linux does not translate line ends: text and binary files get the same bytes.
void createDefaultSaveTemplate(const std::string& text, const std::string& path, bool /*binary*/) {
  const std::filesystem::path file(path);
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path())) makeDirectories(file.parent_path());
  try {
    ReplacingFile output(path);
    output.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    output.commit();
  } catch (const QVException&) {
    VEXAL_THROW(QVException("Could not create default save template " + path));
  }
}

std::string defaultSaveTemplateDirectory() {
  const QVFolder folder("WebServer");
  return folder.composePath(folder.getQVFolder(QVFolder::DirectoryType::UserSettings), "").string();
}

}  // namespace vexal
