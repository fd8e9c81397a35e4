// The unit that the listing of every module parameter shows, compared with the unit that the module's
// parameter documentation gives (the tables in units/, one per module, and common.tsv for the save
// parameters of every saving module).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/saving/support/SavingTestModule.h"

namespace vexal {
namespace {

/// Parameter path below its module to unit, as the documentation writes it; "-" where it gives none.
using UnitTable = std::map<std::string, std::string>;

UnitTable readTable(const std::filesystem::path& file) {
  UnitTable table;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << file << ": " << line;
    if (tab == std::string::npos) continue;
    EXPECT_TRUE(table.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << file << ": twice " << line;
  }
  return table;
}

/// The listing's spelling of a unit that the documentation writes otherwise; other units are spelt alike.
std::string listedSpelling(const std::string& unit) {
  static const std::map<std::string, std::string> spellings = {
      {"s", "Seconds"},
      {"seconds", "Seconds"},
      {"degrees", "deg"},
      {"Ω", "Ohm"},
      {"samples", "Samples"},
      {"time constants", "TC"},
      {"unit of the signal", "Dependent"},
  };
  const auto found = spellings.find(unit);
  return found == spellings.end() ? unit : found->second;
}

class ParameterUnitsTest : public test::ModuleSessionFixture {};

TEST_F(ParameterUnitsTest, EveryParameterShowsTheUnitItsDocumentationGives) {
  const std::filesystem::path folder = VEXAL_MODULE_UNIT_TABLES;
  const UnitTable common = readTable(folder / "common.tsv");
  std::set<std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().stem() != "common") tables.insert(entry.path().stem());
  for (const ModuleKind& kind : moduleKinds()) {
    const std::string module = kind.name();
    if (module == test::TestModule::moduleName() || module == test::SavingTestModule::moduleName()) continue;
    SCOPED_TRACE(module);
    ASSERT_EQ(tables.erase(module), 1u) << "units/" << module << ".tsv is missing";
    UnitTable own = readTable(folder / (module + ".tsv"));
    const uint64_t handle = makeModuleByName(*session_, module);
    const boost::json::value listing =
        boost::json::parse(session_->listModuleNodesJSON(handle, module, QV_LIST_NODES_RECURSIVE));
    for (const auto& [key, node] : listing.as_object()) {
      const std::string path = std::string(key).substr(module.size() + 1);
      const UnitTable& table = path.starts_with("save/") ? common : own;
      const auto row = table.find(path);
      if (row == table.end()) {
        ADD_FAILURE() << path << " has no row in units/" << module << ".tsv";
        continue;
      }
      if (row->second != "-") {
        EXPECT_EQ(std::string(node.as_object().at("Unit").as_string()), listedSpelling(row->second)) << path;
      }
      own.erase(path);
    }
    for (const auto& [path, unit] : own) ADD_FAILURE() << path << " is documented but not listed";
    session_->clearModule(handle);
  }
  EXPECT_TRUE(tables.empty()) << "units/" << *tables.begin() << ".tsv belongs to no module kind";
}

}  // namespace
}  // namespace vexal
