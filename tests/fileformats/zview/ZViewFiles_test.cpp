// ZView files: the default template, headers and lines of impedance samples and sweeps.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "fileformats/support/TestFiles.h"
#include "fileformats/zview/ZViewFile.h"
#include "fileformats/zview/ZViewInterfaceWrapper.h"
#include "fileformats/zview/ZViewTemplate.h"
#include "foundation/Exceptions.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// 2022-03-05 09:07:02 UTC in microseconds.
constexpr uint64_t kSystemTime = 1646471222ull * 1000000 + 123456;

// Holds 24 lines, each ended by CR LF; the sweep test counts on that number. The date and time are
// those of kSystemTime in UTC, so a file matches only if its chunk header was stamped with that
// time and TZ is UTC.
std::string defaultHeader(const char* points) {
  return "                ZPLOT2 ASCII\r\n"
         "  Saved Data, ZView:          3\r\n"
         "  Experiment Type:            Sweep Frequency, Control Voltage\r\n"
         "  Date:                       03-05-2022\r\n"
         "  Time:                       09:07:02\r\n"
         "  Open Circuit Potential (V): 0\r\n"
         "  Begin User Comments:        0\r\n"
         "  End User Comments:          0\r\n"
         "  Begin Information:          Cell Information\r\n"
         "    Surface Area:             1\r\n"
         "    Density:                  0\r\n"
         "    Weight:                   0\r\n"
         "    Polarity:                 0\r\n"
         "    PolarityI:                0\r\n"
         "    Corrosion Unit Type:      0\r\n"
         "    Reference Type:           0\r\n"
         "    Reference Potential:      0\r\n"
         "    User-Defined Potential:   0\r\n"
         "    Stern-Geary:              26\r\n"
         "  End Information:            Cell Information\r\n"
         "  Null Configuration:         0,2,0,1,0.001,1000000\r\n"
         "  Data Points:                " +
         std::string(points) +
         "\r\n"
         "  Freq(Hz)\tAmpl\tBias\tTime(Sec)\tZ'(a)\tZ''(b)\tAux\tErr\tRange\r\n"
         "End Comments\r\n";
}

// Stamps only the last chunk. A test that adds a chunk with growBy must set system_time on it too,
// or the header written for that chunk would not carry the expected date.
template <typename T>
std::shared_ptr<qvData<T>> timedNode(std::vector<T> samples) {
  auto node = testing::chunkNode<T>(std::move(samples));
  node->chunks().back()->header->system_time = kSystemTime;
  return node;
}

// Keeps configuration and data under one temporary directory, so a template written by a test is
// the one its saves read. A test first calls useTemplate, if it wants something other than the
// default, then save, and then reads the files in folder().
class ZViewFiles : public ::testing::Test {
 protected:
  testing::TempDirectory dir_;
  // Must stay below dir_, because members are initialised in the order of declaration and this one
  // needs the directory's path.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  test::ScopedEnv zone_{"TZ", "UTC"};
  fs::path templates() const { return dir_.path() / "config" / "Tessaline" / "Quorvel" / "WebServer"; }
  fs::path folder() const { return dir_.path() / "z_000"; }

  // The members above have already set TZ when this runs; tzset makes the C library read it again,
  // so that local times come out as UTC whatever the machine's zone.
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }

  // Builds a new target for each call, so only the files on disk link one save to the next. The
  // name z and the number 0 lead to the folder z_000. The result is not a count of files: a tree
  // whose nodes write no file still gives 1.
  uint64_t save(const CoreNodeTree& tree, bool overwrite = true) {
    ZViewInterfaceWrapper target(dir_.path().string(), "z", 0, overwrite);
    return WriteNodeToZView::write(target, tree);
  }
  void useTemplate(const std::string& text) {
    fs::create_directories(templates());
    // Binary mode keeps CR LF and lone LF as given. The unnamed stream is closed at the end of
    // this statement, so the text is complete before a save reads it.
    std::ofstream(templates() / kZViewTemplateFileName, std::ios::binary) << text;
  }
};

TEST_F(ZViewFiles, TheDefaultTemplateIsCreatedOnFirstUse) {
  save(testing::treeOf("/dev1/imps/0/sample", timedNode(std::vector{testing::impedanceSample(0)})));
  const std::string text = readFile(templates() / "savefile_template.txt");
  EXPECT_EQ(text.size(), 1016u);
  EXPECT_EQ(text, kZViewDefaultTemplate);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 25);
}

TEST_F(ZViewFiles, ImpedanceSamplesGiveOneHeaderAndALinePerSample) {
  auto node =
      timedNode(std::vector{testing::impedanceSample(0), testing::impedanceSample(1), testing::impedanceSample(2)});
  EXPECT_EQ(save(testing::treeOf("/dev1/imps/0/sample", node)), 1u);
  // The time column counts from the first sample: the timestamps lie one tick apart, and 1 / 210e6
  // s = 4.761905e-09 s. Data Points stays 0 although three lines follow, since samples, unlike
  // sweeps, get no point count.
  EXPECT_EQ(
      readFile(folder() / "dev1_imps_0_sample_00000.txt"),
      defaultHeader("0") +
          "3.000000e+00\t7.000000e+00\t8.000000e+00\t0.000000e+00\t1.000000e+00\t2.000000e+00\t0.0000E+00\t0\t0\r\n"
          "4.000000e+00\t8.000000e+00\t9.000000e+00\t4.761905e-09\t2.000000e+00\t3.000000e+00\t0.0000E+00\t0\t0\r\n"
          "5.000000e+00\t9.000000e+00\t1.000000e+01\t9.523810e-09\t3.000000e+00\t4.000000e+00\t0.0000E+00\t0\t0\r\n");
}

TEST_F(ZViewFiles, EverySweepGetsAHeaderWithItsPointCount) {
  auto node = timedNode(std::vector{testing::sweeperWave(0, 50, CoreSweeperWave::Impedance)});
  // The new chunk holds the second sweep. Both chunks carry the same time and 50 points, so both
  // headers are the same text and one string finds either.
  node->growBy(1);
  node->chunks().back()->samples = {testing::sweeperWave(1, 50, CoreSweeperWave::Impedance)};
  node->chunks().back()->header->system_time = kSystemTime;
  save(testing::treeOf("/dev1/sweep", node));
  const std::string file = readFile(folder() / "dev1_sweep_00000.txt");
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2 * (24 + 50));
  const std::string header = defaultHeader("50");
  EXPECT_EQ(file.substr(0, header.size()), header);
  const std::size_t second = file.find(header, header.size());
  ASSERT_NE(second, std::string::npos);
  const std::string points = file.substr(header.size(), second - header.size());
  EXPECT_EQ(std::count(points.begin(), points.end(), '\n'), 50);
  EXPECT_EQ(points.find('\t'), 18u);  // the frequency column with twelve digits: "d.dddddddddddde+dd"
}

TEST_F(ZViewFiles, EveryLinePlaceholderOfASweepPoint) {
  useTemplate("head ${numpoints} ${month_str}\n"
              "${frequency}|${phase}|${realz}|${imagz}|${absz}|${phasez}|${flags}|${param0}|${param1}|${drive}|"
              "${bias}|${timestamp}|${counter}|${time_sec}|${real}|${imag}|${unknown}");
  CoreSweeperWave wave(CoreSweeperWave::Impedance, 2, 0, 0, 0);
  // An impedance sweep has no "phase" column: its value is missing.
  const char* columns[] = {"realz", "imagz", "absz", "phasez", "param0", "param1", "drive", "bias"};
  for (uint64_t i = 0; i < 2; ++i) {
    // One third of a hertz shows the longer format: with the six digits of the other columns both
    // frequencies would print as 1.000000e+06.
    wave.setDouble("frequency", 1e6 + static_cast<double>(i) / 3, i);
    double value = 1;
    // Numbers the columns from 1 in the order listed, plus the point index: at point 0 realz is 1
    // and bias 8, at point 1 they are 2 and 9. A mixed-up column thus shows in the output.
    for (const char* column : columns) wave.setDouble(column, value++ + static_cast<double>(i), i);
    wave.setInteger("flags", 7 + i, i);
    wave.setInteger("nexttimestamp", 210000000 + 105000000 * i, i);
  }
  auto node = timedNode(std::vector{wave});
  // The points lie 105000000 ticks apart, which at 210 MHz is 0.5 s, the time_sec expected for the
  // second point.
  node->setTimeBase(1.0 / 210e6);
  save(testing::treeOf("/dev1/sweep", node));
  EXPECT_EQ(readFile(folder() / "dev1_sweep_00000.txt"),
            "head 2 Mar\n"
            "1.000000000000e+06|nan|1.000000e+00|2.000000e+00|3.000000e+00|4.000000e+00|7|5.000000e+00|"
            "6.000000e+00|7.000000e+00|8.000000e+00|210000000|0|0.000000e+00|1.000000e+00|2.000000e+00|${unknown}\n"
            "1.000000333333e+06|nan|2.000000e+00|3.000000e+00|4.000000e+00|5.000000e+00|8|6.000000e+00|"
            "7.000000e+00|8.000000e+00|9.000000e+00|315000000|1|5.000000e-01|2.000000e+00|3.000000e+00|${unknown}\n");
}

TEST_F(ZViewFiles, EveryHeaderPlaceholderAndASingleLineTemplate) {
  useTemplate("${filename}|${year}|${month}|${day}|${hours}|${minutes}|${seconds}|${grid_columns}|${grid_rows}|"
              "${grid_mode}|${grid_operation}|${grid_direction}|${grid_repetitions}|${grid_col_delta}|"
              "${grid_col_offset}|${grid_row_delta}|${grid_row_offset}|${fft_bandwidth}|${fft_center}|${fft_nenbw}|"
              "${month_str}|${numpoints}\n${counter};${timestamp};${flags};${absz};${phasez}\n");
  auto node = timedNode(std::vector{testing::impedanceSample(0), testing::impedanceSample(1)});
  // A reference into the node's own header, so the settings below reach the file. Mode 4,
  // operation 1 and direction 2 come out as the words exact, average and bidirectional.
  ChunkHeader& h = *node->chunks().back()->header;
  h.grid_columns = 4, h.grid_rows = 5, h.grid_mode = 4, h.grid_operation = 1, h.grid_direction = 2;
  h.grid_repetitions = 3, h.grid_col_delta = 0.5, h.grid_col_offset = -1, h.grid_row_delta = 2, h.grid_row_offset = 3;
  h.grid_bandwidth = 1000, h.grid_center = 5e6, h.grid_nenbw = 1.5;
  save(testing::treeOf("/dev1/imps/0/sample", node));
  const fs::path path = folder() / "dev1_imps_0_sample_00000.txt";
  EXPECT_EQ(readFile(path), path.string() +
                                "|2022|03|05|09|07|02|4|5|exact|average|bidirectional|3|5.000000e-01|-1.000000e+00|"
                                "2.000000e+00|3.000000e+00|1.000000e+03|5.000000e+06|1.500000e+00|Mar|0\n"
                                "0;2000;2147483648;2.236068e+00;1.107149e+00\n"
                                "1;2001;2147483649;3.605551e+00;9.827937e-01\n");

  useTemplate("${realz}");  // one line without a line feed: no header, that line per sample
  save(testing::treeOf("/dev1/imps/1/sample", node));
  EXPECT_EQ(readFile(folder() / "dev1_imps_1_sample_00000.txt"), "1.000000e+00\n2.000000e+00\n");
}

TEST_F(ZViewFiles, AppendingTargetsAddLinesWithoutANewHeaderAndBigFilesAreSplit) {
  useTemplate("H\n${counter}\n");
  // One target serves both writes, so the second finds the file already begun: no second H, and
  // the counter goes on at 1. The 6 bytes are the whole file, H, 0 and 1 with their line feeds.
  ZViewInterfaceWrapper target(dir_.path().string(), "z", 0, false);
  WriteNodeToZView::write(target, testing::treeOf("/dev1/imp", timedNode(std::vector{testing::impedanceSample(0)})));
  WriteNodeToZView::write(target, testing::treeOf("/dev1/imp", timedNode(std::vector{testing::impedanceSample(1)})));
  EXPECT_EQ(readFile(folder() / "dev1_imp_00000.txt"), "H\n0\n1\n");
  EXPECT_EQ(target.savedBytes(), 6u);

  // A file above 200 MiB takes the next sample's line only after its size is known, then a new file
  // begins with a header and counter 0.
  const fs::path big = folder() / "dev1_big_00000.txt";
  { std::ofstream(big.string()) << "x"; }
  // Grows the one-byte file just past the limit without writing its content. The folder it lies in
  // exists only because of the writes before.
  fs::resize_file(big, ZViewFile::kMaxFileBytes + 1);
  save(testing::treeOf("/dev1/big", timedNode(std::vector{testing::impedanceSample(0), testing::impedanceSample(1),
                                                          testing::impedanceSample(2)})),
       false);
  // The 4 bytes are the new target's header and the line of the first sample, H and 0 with their
  // line feeds; the other two samples go to the next file.
  EXPECT_EQ(fs::file_size(big), ZViewFile::kMaxFileBytes + 1 + 4);
  EXPECT_EQ(readFile(folder() / "dev1_big_00001.txt"), "H\n0\n1\n");
}

TEST_F(ZViewFiles, ATemplateThatIsEmptyOrCannotBeOpenedFailsTheSaveAndWritesNoFile) {
  const std::string kNoField = "its last line, the line of a data point, names none of its fields (${frequency}, "
                               "${realz}, ...)";
  // Taken as a template of nothing, it once made every data file empty, and the save was reported done.
  const auto tree = testing::treeOf("/dev1/imps/0/sample", timedNode(std::vector{testing::impedanceSample(0)}));
  const fs::path file = templates() / kZViewTemplateFileName;
  const struct {
    const char* name;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"an empty template", [&] { useTemplate(""); }, "it is empty"},
      {"a template of blank lines", [&] { useTemplate("\r\n  \r\n"); }, "it is empty"},
      // A line of a data point without a field writes no measured value: one of its spellings each.
      {"a data line of plain text", [&] { useTemplate("H ${day}\r\nno field\r\n"); }, kNoField},
      {"a byte-order mark alone", [&] { useTemplate("\xef\xbb\xbf"); }, kNoField},
      {"an unknown field", [&] { useTemplate("H\n${frequencies}\n"); }, kNoField},
      {"a header field on the data line", [&] { useTemplate("H\n${day}\n"); }, kNoField},
      {"a link to itself",
       [&] {
         // The link's target is a bare name, resolved in the link's own folder, so it leads back
         // to itself and cannot be opened. Without useTemplate the folder has to be made here.
         fs::create_directories(templates());
         fs::create_symlink(kZViewTemplateFileName, file);
       },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with neither template nor data folder: a template left over would make
    // create_symlink fail, and an old data file would spoil the check at the end.
    fs::remove_all(templates());
    fs::remove_all(folder());
    c.make();
    EXPECT_EQ(test::thrownText<QVException>([&] { save(tree); }),
              "Could not read save template " + file.string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(folder() / "dev1_imps_0_sample_00000.txt"));
  }
}

TEST_F(ZViewFiles, OtherNodeTypesWriteNothingAndMakeNoDirectory) {
  // With the impedance and sweeper nodes gone, nothing is left to write. The folder must stay
  // absent, so building the target may not create it either.
  CoreNodeTree tree = testing::allNodeTypesTree(false, true);
  tree.erase("/dev1234/05_impedance");
  tree.erase("/dev1234/10_sweeper");
  EXPECT_EQ(save(tree), 1u);
  EXPECT_FALSE(fs::exists(folder()));
}

}  // namespace
}  // namespace vexal
