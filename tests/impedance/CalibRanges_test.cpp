// Tests of the calibration range lists: every cell against the transcribed data file, the structure
// the rules must have, rows of the document spelled out, and which steps measure which range.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "impedance/CalibRangeLists.h"

namespace vexal {
namespace {

// Translates the first column of the data file into a list id. The map also drives the loops that
// cover the lists, so a list without an entry here is not reached by them, and a name in the file
// that is missing here makes `at` throw.
const std::map<std::string, CalibRangeList> kListNames{{"arvel.internal", CalibRangeList::ArvelInternal},
                                                       {"arvel.standard", CalibRangeList::ArvelStandard},
                                                       {"cimra.internal", CalibRangeList::CimraInternal},
                                                       {"cimra.standard", CalibRangeList::CimraStandard},
                                                       {"cimra.highimpedance", CalibRangeList::CimraHighImpedance}};

// Splits the data file into rows of tab-separated cells. A file that cannot be opened gives no
// rows, which the row count in the calling test catches. `getline` yields no cell after a trailing
// tab, so a row whose last cell is empty comes out one cell short and fails the width check.
std::vector<std::vector<std::string>> dataRows() {
  std::ifstream in(VEXAL_CALIB_RANGES_TSV);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

// Turns a rule cell into indices: "15,4,7" becomes {15, 4, 7}, and "-" becomes the empty rule of a
// range that is measured. Other text that does not start with a number makes `stoull` throw.
CalibRule rule(const std::string& cell) {
  CalibRule out;
  if (cell == "-") return out;
  std::stringstream split(cell);
  for (std::string index; std::getline(split, index, ',');) out.push_back(std::stoull(index));
  return out;
}

TEST(CalibRanges, EveryCellMatchesTheTranscribedData) {
  const auto rows = dataRows();
  // 62 is the sum of the list sizes checked at the end: 16 + 1 + 36 + 3 + 6.
  ASSERT_EQ(rows.size(), 62u);
  std::map<CalibRangeList, std::vector<CalibRange>> lists;
  for (const auto& [name, id] : kListNames) lists[id] = calibRangeList(id);
  std::map<CalibRangeList, std::size_t> seen;
  for (const auto& cells : rows) {
    ASSERT_EQ(cells.size(), 15u);
    const CalibRangeList id = kListNames.at(cells[0]);
    const std::size_t index = std::stoul(cells[1]);
    // Compares with the count before the increment, so the rows of a list must run 0, 1, 2 and so
    // on, without gap or duplicate. Afterwards `seen` holds the number of rows per list.
    ASSERT_EQ(index, seen[id]++) << cells[0];
    // Has to stop the test, because the next line uses the index unchecked.
    ASSERT_LT(index, lists[id].size()) << cells[0];
    const CalibRange& range = lists[id][index];
    SCOPED_TRACE(cells[0] + " " + cells[1]);
    // Parsed as float to allow an exact comparison: 1e-5 read as a double would differ from the
    // field's 1e-5F.
    EXPECT_EQ(range.voltageRange, std::stof(cells[2]));
    EXPECT_EQ(range.currentRange, std::stof(cells[3]));
    EXPECT_EQ(range.ampCurrentGain, std::stoll(cells[4]));
    EXPECT_EQ(range.ampVoltageGain, std::stoll(cells[5]));
    // The comparison is exact, so the product is formed in float; another precision or order of
    // factors could round differently.
    EXPECT_EQ(range.currentInputRange,
              static_cast<float>(range.ampCurrentGain) * static_cast<float>(range.ampVoltageGain) * range.currentRange);
    EXPECT_EQ(range.ampOffset, 0.0);
    // With "1" in the last column the 2T values must equal the 4T ones, and cells 10 to 13 are
    // neither parsed nor compared.
    const bool copied = cells[14] == "1";
    for (std::size_t step = 0; step < 3; ++step) {
      EXPECT_EQ(range.rules4T[step], rule(cells[6 + step])) << "4T step " << step;
      EXPECT_EQ(range.rules2T[step], copied ? rule(cells[6 + step]) : rule(cells[10 + step])) << "2T step " << step;
    }
    EXPECT_EQ(range.loadStep4T, std::stoll(cells[9]));
    EXPECT_EQ(range.loadStep2T, copied ? range.loadStep4T : std::stoll(cells[13]));
  }
  // The loop above proves that each row has a range; this proves the reverse, that no range lacks
  // a row.
  for (const auto& [id, list] : lists) EXPECT_EQ(seen[id], list.size());
  EXPECT_EQ(lists[CalibRangeList::ArvelInternal].size(), 16u);
  EXPECT_EQ(lists[CalibRangeList::ArvelStandard].size(), 1u);
  EXPECT_EQ(lists[CalibRangeList::CimraInternal].size(), 36u);
  EXPECT_EQ(lists[CalibRangeList::CimraStandard].size(), 3u);
  EXPECT_EQ(lists[CalibRangeList::CimraHighImpedance].size(), 6u);
}

TEST(CalibRanges, RowsOfTheDocument) {
  const auto arvel = calibRangeList(CalibRangeList::ArvelInternal);
  EXPECT_EQ(arvel[12].voltageRange, 1.5F);
  EXPECT_EQ(arvel[12].currentRange, 1e-5F);
  EXPECT_EQ(arvel[12].ampCurrentGain, 1000);
  EXPECT_EQ(arvel[12].ampVoltageGain, 10);
  EXPECT_EQ(arvel[12].currentInputRange, 1000.0F * 10.0F * 1e-5F);
  EXPECT_EQ(arvel[12].rules4T[0], (CalibRule{15, 4, 7}));
  EXPECT_EQ(arvel[12].rules2T[2], (CalibRule{15, 4, 7}));
  const auto standard = calibRangeList(CalibRangeList::ArvelStandard);
  EXPECT_EQ(standard[0].currentInputRange, 1.0F);  // 0.01 A behind a gain of 100

  const auto cimra = calibRangeList(CalibRangeList::CimraInternal);
  // In this row the 4T and 2T rules and load steps differ, so it would expose a list that merely
  // copied one set to the other.
  EXPECT_EQ(cimra[19].voltageRange, 1.0F);
  EXPECT_EQ(cimra[19].currentRange, 1e-5F);
  EXPECT_EQ(cimra[19].rules4T[0], CalibRule{13});
  EXPECT_EQ(cimra[19].rules4T[2], (CalibRule{20, 13, 14}));
  EXPECT_EQ(cimra[19].loadStep4T, 2);
  EXPECT_EQ(cimra[19].rules2T[0], CalibRule{12});
  EXPECT_EQ(cimra[19].rules2T[2], CalibRule{18});
  EXPECT_EQ(cimra[19].loadStep2T, 3);
  EXPECT_EQ(cimra[35].currentInputRange, 1e-7F);

  const auto high = calibRangeList(CalibRangeList::CimraHighImpedance);
  // Starts at 1 because range 0 is the source these rules name. Ranges 1 to 3 measure their load
  // in step 2, ranges 4 and 5 in step 3.
  for (std::size_t i = 1; i < high.size(); ++i) {
    EXPECT_EQ(high[i].rules4T[0], CalibRule{0});
    EXPECT_EQ(high[i].rules4T[1], CalibRule{0});
    EXPECT_EQ(high[i].loadStep4T, i >= 4 ? 3 : 2);
    EXPECT_TRUE(high[i].rules2T[0].empty());
  }
}

// A rule is empty for a measured range, has one index for a copy and three for a calculation. In
// {15, 4, 7} of range 12, range 15 shares its current, range 4 its voltage and range 7 neither, so
// the order of the indices matters.
TEST(CalibRanges, RulesOfThreeNameSameCurrentSameVoltageAndNeither) {
  for (const auto& [name, id] : kListNames) {
    const auto list = calibRangeList(id);
    for (std::size_t i = 0; i < list.size(); ++i) {
      for (const auto* rules : {&list[i].rules4T, &list[i].rules2T}) {
        for (const CalibRule& r : *rules) {
          ASSERT_TRUE(r.size() == 0 || r.size() == 1 || r.size() == 3) << name << " " << i;
          // Checked before the indices are used to look up ranges below.
          for (uint64_t index : r) ASSERT_LT(index, list.size()) << name << " " << i;
          if (r.size() != 3) continue;
          const CalibRange &a = list[r[0]], &b = list[r[1]], &c = list[r[2]];
          EXPECT_EQ(a.currentRange, list[i].currentRange) << name << " " << i;
          EXPECT_EQ(b.voltageRange, list[i].voltageRange) << name << " " << i;
          EXPECT_NE(c.currentRange, list[i].currentRange) << name << " " << i;
          EXPECT_NE(c.voltageRange, list[i].voltageRange) << name << " " << i;
        }
      }
    }
  }
}

TEST(CalibRange, MeasuresWhenTheStepsRuleIsEmptyAndTheLoadStepMatches) {
  CalibRange plain(3.0F, 1e-6F);
  // Only the 4T load moves to step 3; the 2T load stays at the default step 2, which shows that
  // the two are decided independently.
  CalibRange secondLoad(3.0F, 1e-6F);
  secondLoad.loadStep4T = 3;
  CalibRange copiedShort(3.0F, 1e-4F);
  copiedShort.rules4T[0] = {0};
  copiedShort.rules2T[2] = {1, 2, 3};
  struct Case {
    const CalibRange* range;
    uint64_t step;
    bool fourT, twoT;
  };
  const Case cases[] = {{&plain, 0, true, true},       {&plain, 1, true, true},        {&plain, 2, true, true},
                        {&plain, 3, false, false},     {&plain, 5, false, false},      {&secondLoad, 2, false, true},
                        {&secondLoad, 3, true, false}, {&copiedShort, 0, false, true}, {&copiedShort, 1, true, true},
                        {&copiedShort, 2, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.range->measures4T(c.step), c.fourT) << "step " << c.step;
    EXPECT_EQ(c.range->measures2T(c.step), c.twoT) << "step " << c.step;
  }
  // No range of any list is measured in a step beyond the second load.
  for (const auto& [name, id] : kListNames)
    for (const CalibRange& r : calibRangeList(id)) EXPECT_FALSE(r.measures4T(5) || r.measures2T(4)) << name;
  // The CIMRA internal list measures its 1 uA and 100 nA loads in the second-load step.
  const auto cimra = calibRangeList(CalibRangeList::CimraInternal);
  EXPECT_FALSE(cimra[24].measures4T(2));
  EXPECT_TRUE(cimra[24].measures4T(3));
  EXPECT_FALSE(cimra[30].measures4T(3));  // calculated from three others
  EXPECT_TRUE(cimra[33].measures4T(3));
}

// The three rules have different sizes, so a mix-up of steps would show. The input range stays at
// 100 * 1 * 0.01 = 1.
TEST(CalibRange, CopyRules4TTo2T) {
  CalibRange range(1.0F, 0.01F, 100, 1);
  range.rules4T = {CalibRule{1}, CalibRule{}, CalibRule{2, 3, 4}};
  range.loadStep4T = 3;
  range.copyRules4TTo2T();
  EXPECT_EQ(range.rules2T, range.rules4T);
  EXPECT_EQ(range.loadStep2T, 3);
  EXPECT_EQ(range.currentInputRange, 1.0F);
}

}  // namespace
}  // namespace vexal
