// The list of module kinds: every kind is made by name in a program of the static libraries, and the
// parameters each kind registers are the ones the module parameter list documents.
#include "modules/kinds/ModuleKinds.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "nodes/qvData.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

/// What tools/gen/nodeprops says of one module parameter.
struct Documented {
  std::string unit;
  std::string description;
  bool hasOptions = false;
};

std::vector<std::string> dataLines(const std::string& file) {
  std::ifstream in(std::string(VEXAL_NODEPROPS_LISTS) + "/" + file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(' ');
  const auto end = text.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

/// One documented parameter: the pattern of the paths it describes and the path of its texts.
struct DocumentedName {
  std::string pattern;
  std::string path;
};

/// module_parameters.txt: per module, the parameter paths (a path may be a pattern). "a@b" puts the
/// leaf of a under the branch pattern b, so every path of b's pattern answers with the texts of the
/// first leaf of that name.
std::map<std::string, std::vector<DocumentedName>> documentedNames() {
  std::map<std::string, std::vector<DocumentedName>> names;
  for (const std::string& line : dataLines("module_parameters.txt")) {
    const auto colon = line.find(": ");
    std::stringstream items(line.substr(colon + 2));
    for (std::string item; std::getline(items, item, ',');) {
      const std::string path = trimmed(item.substr(0, item.find('@')));
      const auto at = item.find('@');
      const std::string pattern =
          at == std::string::npos ? path : trimmed(item.substr(at + 1)) + path.substr(path.rfind('/'));
      names[line.substr(0, colon)].push_back({pattern, path});
    }
  }
  return names;
}

/// module_texts.txt: by "module/path", unit, description and whether options follow.
std::map<std::string, Documented> documentedTexts() {
  std::map<std::string, Documented> texts;
  Documented* last = nullptr;
  for (const std::string& line : dataLines("module_texts.txt")) {
    if (line[0] == ' ') {
      last->hasOptions = true;
      continue;
    }
    const auto first = line.find(" | ");
    const auto second = line.find(" | ", first + 3);
    const std::string unit = line.substr(first + 3, second - first - 3);
    Documented& entry = texts[line.substr(0, first)];
    entry.unit = unit == "false" ? "None" : unit == "input" ? "Dependent" : unit.substr(unit.find(':') + 1);
    entry.description = line.substr(second + 3);
    last = &entry;
  }
  return texts;
}

/// Rules of the module document that name no parameter of their module ("pidAdvisor" registers
/// "pid/targetbw").
const std::set<std::string> kUnusedRules = {"pidAdvisor/targetbw", "awgModule/mds/enable"};

class ModuleKindsTest : public test::ModuleSessionFixture {};

TEST_F(ModuleKindsTest, EveryKindIsMadeByName) {
  std::set<std::string> names;
  for (const ModuleKind& kind : moduleKinds()) {
    const std::string name = kind.name();
    EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
    const uint64_t handle = makeModuleByName(*session_, name);
    EXPECT_FALSE(session_->listModuleNodes(handle, name, QV_LIST_NODES_RECURSIVE).empty()) << name;
    session_->clearModule(handle);
  }
  for (const char* library : {"sweep", "saveEngine"}) EXPECT_EQ(names.count(library), 1u) << library;
  EXPECT_EQ(test::thrownText<ApiNotFoundException>([&] { makeModuleByName(*session_, "Sweep"); }),
            ApiNotFoundException("Sweep").what());
}

TEST_F(ModuleKindsTest, RegisteredParametersMatchTheModuleParameterList) {
  const auto names = documentedNames();
  const auto texts = documentedTexts();
  int checked = 0;
  for (const ModuleKind& kind : moduleKinds()) {
    const std::string module = kind.name();
    const auto documented = names.find(module);
    if (documented == names.end()) continue;  // the save engine and the test modules have no rules
    const uint64_t handle = makeModuleByName(*session_, module);
    const boost::json::object listing =
        boost::json::parse(session_->listModuleNodesJSON(handle, module, QV_LIST_NODES_RECURSIVE)).as_object();
    std::set<std::string> undocumented;
    for (const auto& entry : listing) undocumented.insert(std::string(entry.key()).substr(module.size() + 1));
    const bool saving = undocumented.count("save/save") != 0;
    std::vector<std::pair<std::string, std::string>> expected;  // (parameter pattern, rule key)
    for (const DocumentedName& name : documented->second) expected.emplace_back(name.pattern, module + "/" + name.path);
    if (saving)
      for (const DocumentedName& name : names.at("common")) expected.emplace_back(name.pattern, "common/" + name.path);
    for (const auto& [pattern, rule] : expected) {
      const std::regex matcher(pattern);
      bool found = false;
      for (auto it = undocumented.begin(); it != undocumented.end();) {
        if (!std::regex_match(*it, matcher)) {
          ++it;
          continue;
        }
        found = true;
        const std::string path = module + "/" + *it;
        const boost::json::object& node = listing.at(path).as_object();
        const Documented& text = texts.at(rule);
        if (text.description.find("||") == std::string::npos && text.description[0] != '[') {
          EXPECT_EQ(node.at("Description").as_string(), text.description) << path;
        }
        EXPECT_EQ(node.at("Unit").as_string(), text.unit) << path;
        if (text.hasOptions) {
          const CoreNodeTree value = session_->getModuleTree(handle, path);
          EXPECT_NE(dynamic_cast<const qvData<CoreInteger>*>(value.begin()->second.get()), nullptr)
              << path << " has options but holds no integer";
        }
        it = undocumented.erase(it);
      }
      // A pattern stands for indexed parameters a module may make later; the document also keeps
      // rules that no parameter of its module uses.
      if (pattern.find('(') == std::string::npos && kUnusedRules.count(rule) == 0) {
        EXPECT_TRUE(found) << module << "/" << pattern << " not registered";
      }
    }
    EXPECT_TRUE(undocumented.empty()) << module << " registers " << *undocumented.begin()
                                      << ", which tools/gen/nodeprops does not document";
    session_->clearModule(handle);
    ++checked;
  }
  EXPECT_GE(checked, 1);
}

// Units and descriptions that the system's own documentation gives for parameters, independent of
// the transcribed lists that the test above compares with: a slip in those lists shows here.
TEST_F(ModuleKindsTest, ListingsShowTheUnitsAndMeaningsOfTheDocumentation) {
  struct Case {
    const char* module;
    const char* parameter;
    const char* unit;
    const char* inDescription;  // a part of the description the meaning requires
  };
  const std::vector<Case> cases = {
      {"pidAdvisor", "pid/p", "Output Unit / Input Unit", "Proportional gain"},
      {"pidAdvisor", "pmfreq", "None", "rad/s"},
      {"pidAdvisor", "advancedmode", "None", "display/freqstart"},
      {"pidAdvisor", "pm", "deg", "phase margin"},
      {"sweep", "start", "Many", ""},
      {"sweep", "settling/tc", "TC", ""},
      {"sweep", "xmapping", "None", ""},
      {"sweep", "save/fileformat", "None", "The format of the file for saving data."},
      {"scopeModule", "fft/window", "None", "FFT Window"},
      {"scopeModule", "externalscaling", "None", "scaling the instrument leaves undefined"},
      {"dataAcquisitionModule", "duration", "Seconds", ""},
      {"trigger", "flags", "None", "8 detect"},
      {"zoomFFT", "settling/tc", "TC", "does not wait"},
      {"impedanceModule", "loads/0/r", "Ohm", ""},
      {"impedanceModule", "highimpedanceload", "None", "high-impedance load step"},
      {"precompensationAdvisor", "wave/input/offset", "V", ""},
      {"precompensationAdvisor", "wave/input/length", "None", "Number of points"},
      {"quantumAnalyzerModule", "rotation", "deg", ""},
      {"deviceSettings", "throwonerror", "None", "2 not at all"},
      {"multiDeviceSyncModule", "recover", "None", "takes over a group"},
  };
  std::map<std::string, boost::json::object> listings;
  for (const Case& c : cases) {
    auto listing = listings.find(c.module);
    if (listing == listings.end()) {
      const uint64_t handle = makeModuleByName(*session_, c.module);
      listing =
          listings
              .emplace(c.module,
                       boost::json::parse(session_->listModuleNodesJSON(handle, c.module, QV_LIST_NODES_RECURSIVE))
                           .as_object())
              .first;
      session_->clearModule(handle);
    }
    const std::string path = std::string(c.module) + "/" + c.parameter;
    const auto* node = listing->second.if_contains(path);
    ASSERT_NE(node, nullptr) << path;
    EXPECT_EQ(node->as_object().at("Unit").as_string(), c.unit) << path;
    const std::string description(node->as_object().at("Description").as_string());
    EXPECT_NE(description.find(c.inDescription), std::string::npos) << path << ": " << description;
  }
}

}  // namespace
}  // namespace vexal
