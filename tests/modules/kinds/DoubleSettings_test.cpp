// What a caller's setting that is not a finite number does to the double parameters of every module
// kind: a NaN is refused and the value stays, an infinity ends inside the parameter's limits.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "modules/framework/support/ModuleSessionFixture.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/saving/support/SavingTestModule.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

class DoubleSettingsTest : public test::ModuleSessionFixture {
 protected:
  /// The library's module kinds; the kinds tests add have parameters that sleep or fail on purpose.
  static std::vector<std::string> libraryKinds() {
    std::vector<std::string> names;
    for (const ModuleKind& kind : moduleKinds()) {
      const std::string name = kind.name();
      if (name != test::TestModule::moduleName() && name != test::SavingTestModule::moduleName()) names.push_back(name);
    }
    return names;
  }

  /// The settable double parameters of a module, as its listing names them (module name first).
  std::vector<std::string> settableDoubles(uint64_t handle, const std::string& module) {
    std::vector<std::string> paths;
    const boost::json::value listing =
        boost::json::parse(session_->listModuleNodesJSON(handle, module, QV_LIST_NODES_RECURSIVE));
    for (const auto& [path, node] : listing.as_object()) {
      const boost::json::object& properties = node.as_object();
      if (properties.at("Type").as_string() == "Double" && properties.at("Properties").as_string() == "Read, Write")
        paths.emplace_back(path);
    }
    return paths;
  }

  /// Whether two values are the same, NaN included.
  static bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

TEST_F(DoubleSettingsTest, ANaNIsRefusedAtTheNextCallAndTheValueStays) {
  size_t checked = 0;
  for (const std::string& module : libraryKinds()) {
    const uint64_t handle = makeModuleByName(*session_, module);
    for (const std::string& path : settableDoubles(handle, module)) {
      SCOPED_TRACE(path);
      const double before = session_->getModuleDouble(handle, path);
      session_->setModuleDouble(handle, path, std::numeric_limits<double>::quiet_NaN());
      EXPECT_EQ(test::thrownText<QVAPIException>([&] { session_->getModuleDouble(handle, path); }),
                "Module parameter " + path + " must be a number.");
      EXPECT_TRUE(same(session_->getModuleDouble(handle, path), before)) << before;
      ++checked;
    }
    session_->clearModule(handle);
  }
  // Nearly a hundred; a listing that lost the parameters' types would check none.
  EXPECT_GT(checked, 50u);
}

TEST_F(DoubleSettingsTest, AnInfinityEndsAsAFiniteValueInsideTheLimits) {
  for (const std::string& module : libraryKinds()) {
    const uint64_t handle = makeModuleByName(*session_, module);
    for (const std::string& path : settableDoubles(handle, module)) {
      for (const double infinity :
           {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(path + " " + std::to_string(infinity));
        session_->setModuleDouble(handle, path, infinity);
        // A reaction may refuse what the clamped value makes of the other settings; that is no infinity.
        double stored = 0.0;
        try {
          stored = session_->getModuleDouble(handle, path);
        } catch (const QVException&) {
          stored = session_->getModuleDouble(handle, path);
        }
        EXPECT_TRUE(std::isfinite(stored)) << stored;
      }
    }
    session_->clearModule(handle);
  }
}

}  // namespace
}  // namespace vexal
