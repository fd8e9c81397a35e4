// Reads the tab-separated data files of the compiler's transcribed tables in tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vexal::awg::testing {

using TsvRows = std::vector<std::vector<std::string>>;

/// The rows of a tab-separated file, empty lines left out.
inline TsvRows readTsv(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  TsvRows rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace vexal::awg::testing
