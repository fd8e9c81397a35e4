// The list of module kinds: every kind is made by name in a program of the static libraries, and the
// parameters each kind registers are the ones the module parameter list documents.
#include "modules/kinds/ModuleKinds.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/saveengine/SaveEngine.h"
#include "modules/saving/support/SavingTestModule.h"
#include "nodes/qvData.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

/// What tools/gen/nodeprops says of one module parameter, as its generator read the lists: the
/// parameter's path below its module, the pattern of the paths it describes, and its texts.
struct Documented {
  std::string path;
  std::string pattern;
  /// The unit and description that every device shows, when the document gives one for all.
  std::optional<std::string> unit;
  std::optional<std::string> description;
  bool hasOptions = false;
};

/// A text that holds for every device: the only part of a list of (devices, ..., text) parts, when
/// that part names no device.
std::optional<boost::json::array> partForEveryDevice(const boost::json::value& parts) {
  const boost::json::array& list = parts.as_array();
  if (list.size() != 1 || !list[0].as_array()[0].as_string().empty()) return std::nullopt;
  return list[0].as_array();
}

/// The unit as the listing shows it: "None" for no unit, "Dependent" for the unit of the signal.
std::optional<std::string> listedUnit(const boost::json::value& units) {
  const auto unit = partForEveryDevice(units);
  if (!unit) return std::nullopt;
  const std::string kind((*unit)[1].as_string());
  return kind == "false" ? "None" : kind == "input" ? "Dependent" : std::string((*unit)[2].as_string());
}

/// The module parameters by module ("common" for the save parameters of every saving module), from the
/// list that the generator of the documents writes beside them.
std::map<std::string, std::vector<Documented>> documentedParameters() {
  std::ifstream in(VEXAL_MODULE_PARAMETER_LIST);
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::vector<Documented>> modules;
  // The parsed document is kept: a range over a member of the temporary would outlive it.
  const boost::json::value document = boost::json::parse(text.str());
  for (const auto& [module, parameters] : document.as_object()) {
    for (const boost::json::value& entry : parameters.as_array()) {
      const boost::json::object& parameter = entry.as_object();
      const auto description = partForEveryDevice(parameter.at("descriptions"));
      modules[module].push_back(
          {std::string(parameter.at("path").as_string()), std::string(parameter.at("pattern").as_string()),
           listedUnit(parameter.at("units")),
           description ? std::optional<std::string>(std::string((*description)[1].as_string())) : std::nullopt,
           parameter.at("options").as_int64() > 0});
    }
  }
  return modules;
}

/// Rules of the module document that name no parameter of their module ("pidAdvisor" registers
/// "pid/targetbw").
const std::set<std::string> kUnusedRules = {"pidAdvisor/targetbw", "awgModule/mds/enable"};

/// The kinds without rules in the module document: the save engine, and the test modules that tests
/// add.
const std::set<std::string> kKindsWithoutRules = {SaveEngine::moduleName(), test::TestModule::moduleName(),
                                                  test::SavingTestModule::moduleName()};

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
  const auto documented = documentedParameters();
  for (const ModuleKind& kind : moduleKinds()) {
    const std::string module = kind.name();
    const auto rules = documented.find(module);
    if (rules == documented.end()) {
      EXPECT_EQ(kKindsWithoutRules.count(module), 1u)
          << module << " has no line in tools/gen/nodeprops/module_parameters.txt";
      continue;
    }
    EXPECT_EQ(kKindsWithoutRules.count(module), 0u) << module << " has rules now; it is no kind without";
    const uint64_t handle = makeModuleByName(*session_, module);
    const boost::json::object listing =
        boost::json::parse(session_->listModuleNodesJSON(handle, module, QV_LIST_NODES_RECURSIVE)).as_object();
    std::set<std::string> undocumented;
    for (const auto& entry : listing) undocumented.insert(std::string(entry.key()).substr(module.size() + 1));
    const bool saving = undocumented.count("save/save") != 0;
    std::vector<std::pair<const Documented*, std::string>> expected;  // (parameter, rule key)
    for (const Documented& parameter : rules->second) expected.emplace_back(&parameter, module + "/" + parameter.path);
    if (saving)
      for (const Documented& parameter : documented.at("common"))
        expected.emplace_back(&parameter, "common/" + parameter.path);
    for (const auto& [parameter, rule] : expected) {
      const std::regex matcher(parameter->pattern);
      bool found = false;
      for (auto it = undocumented.begin(); it != undocumented.end();) {
        if (!std::regex_match(*it, matcher)) {
          ++it;
          continue;
        }
        found = true;
        const std::string path = module + "/" + *it;
        const boost::json::object& node = listing.at(path).as_object();
        if (parameter->description) {
          EXPECT_EQ(node.at("Description").as_string(), *parameter->description) << path;
        }
        if (parameter->unit) {
          EXPECT_EQ(node.at("Unit").as_string(), *parameter->unit) << path;
        }
        if (parameter->hasOptions) {
          const CoreNodeTree value = session_->getModuleTree(handle, path);
          EXPECT_NE(dynamic_cast<const qvData<CoreInteger>*>(value.begin()->second.get()), nullptr)
              << path << " has options but holds no integer";
        }
        it = undocumented.erase(it);
      }
      // A pattern stands for indexed parameters a module may make later; the document also keeps
      // rules that no parameter of its module uses.
      if (parameter->pattern.find('(') == std::string::npos && kUnusedRules.count(rule) == 0) {
        EXPECT_TRUE(found) << module << "/" << parameter->pattern << " not registered";
      }
    }
    EXPECT_TRUE(undocumented.empty()) << module << " registers " << *undocumented.begin()
                                      << ", which tools/gen/nodeprops does not document";
    session_->clearModule(handle);
  }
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
      {"pidAdvisor", "pmfreq", "rad/s", "phase margin"},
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
