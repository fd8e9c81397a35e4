// Fuzz entry: the node-property override files. The input becomes "NodeProps.xml" or
// "ModuleNodeProps.xml" in the working directory, which the library reads instead of its embedded
// document; the lookups that sessions, modules and help texts make then run on its rules.
//
// Input: the document choice, then the file's bytes.
#include <unistd.h>  // mkdtemp

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/property_tree/ptree.hpp>

#include "foundation/Exceptions.h"
#include "nodeprops/NodeProps.h"
#include "nodeprops/SharedNodeProps.h"

namespace {

/// A fresh folder of this process, the only place where the library finds override files.
const std::string& scratchFolder() {
  static const std::string folder = [] {
    std::string name = (std::filesystem::temp_directory_path() / "vexal-nodeprops-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return name;
  }();
  return folder;
}

/// The library reads the override files from the working directory: it is the scratch folder while
/// the document is read, and back where it was for the fuzzer, which reads its corpus by relative paths.
std::unique_ptr<vexal::NodeProps> readInScratchFolder(bool module) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratchFolder());
  std::unique_ptr<vexal::NodeProps> props;
  try {
    props = module ? vexal::makeModuleNodeProps() : vexal::makeDeviceNodeProps();
  } catch (const boost::property_tree::ptree_error&) {
    // A file that is not XML is refused by the XML reader, whose error the library passes on.
  }
  std::filesystem::current_path(previous);
  return props;
}

void lookUp(vexal::NodeProps& props, const std::string& path, const std::string& deviceType) {
  try {
    props.getItem(path);
    props.existingNode(path);
    props.getProperty(path, "desc");
    props.hasProperty(path, "unit");
    props.resolveDeviceProperty(path, "preprocessor", deviceType);
    props.getValuePreprocessor(path, deviceType);
    props.forEachOption(
        path, deviceType, [](const std::string&, const std::vector<std::string>&, const std::string&) { return true; },
        "sweep");
    props.filterKeywords(path, deviceType, {"on", "off", "mat"}, "1");
    props.getOptionsPTree(path, deviceType);
    props.resolveKeywordValue(path, deviceType, "enable", "sweep");
    props.resolveModulePath(path, "sweep");
  } catch (const vexal::QVException&) {
    // A lookup refused with the library's exception is an expected outcome.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool module = (data[0] & 1) != 0;
  const std::filesystem::path file =
      std::filesystem::path(scratchFolder()) / (module ? "ModuleNodeProps.xml" : "NodeProps.xml");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const std::unique_ptr<vexal::NodeProps> props = readInScratchFolder(module);
  std::filesystem::remove(file);
  if (!props) return 0;
  if (module) {
    for (const char* path : {"sweep/start", "common/save/directory", "sweep/xmapping", "spectrum/grid/mode"})
      lookUp(*props, path, "");
  } else {
    for (const char* path :
         {"/dev1234/demods/0/rate", "/dev1234/sigouts/0/enables/3", "/dev1234/system/properties/timebase",
          "/dev1234/qachannels/0/generator/waveforms/1/wave", "/qv/about/version"})
      for (const char* deviceType : {"BRALOLI", "FENWY", "CIMRALI"}) lookUp(*props, path, deviceType);
  }
  return 0;
}
