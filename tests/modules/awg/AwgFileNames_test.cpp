// The AWG module's names: directory tree, image base names, per-core image names and waveform paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/awg/AwgFileNames.h"

namespace vexal::detail {
namespace {

// Everything sits under one awg folder, and the wave cache is nested inside the waves folder.
TEST(AwgFileNames, TheTreeLiesBelowTheModuleDirectory) {
  const AwgDirectories d("/data");
  EXPECT_EQ(d.base, "/data/awg");
  EXPECT_EQ(d.sources, "/data/awg/src");
  EXPECT_EQ(d.waves, "/data/awg/waves");
  EXPECT_EQ(d.waveCache, "/data/awg/waves/.cache");
  EXPECT_EQ(d.images, "/data/awg/elf");
}

// A given image name is used unchanged, without adding an extension. Otherwise file mode drops the
// folder and replaces only the last extension, so sub/prog.v2.seq becomes prog.v2.elf. Outside
// file mode the source name is ignored.
TEST(AwgFileNames, ImageNamesFollowTheSourceUnlessGiven) {
  struct Case {
    const char* elfFile;
    const char* sourceFile;
    bool fileMode;
    const char* base;
  };
  const Case cases[] = {
      {"", "prog.seq", true, "prog.elf"}, {"", "sub/prog.v2.seq", true, "prog.v2.elf"},
      {"", "prog", true, "prog.elf"},     {"", "prog.seq", false, "awg_default.elf"},
      {"mine", "prog.seq", true, "mine"}, {"mine.bin", "", false, "mine.bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(elfBaseName(c.elfFile, c.sourceFile, c.fileMode), c.base) << c.sourceFile;
  // The device id and core number come first, so cores sharing a base name get separate files.
  EXPECT_EQ(elfImageName("dev8", 3, "awg_default.elf"), "dev8_3_awg_default.elf");
  EXPECT_EQ(joinPath("/data/awg/elf", elfImageName("dev8", 12, "prog.elf")), "/data/awg/elf/dev8_12_prog.elf");
}

// Splitting at n semicolons gives n + 1 paths, and an empty piece becomes the directory without a
// trailing slash.
TEST(AwgFileNames, WaveformListsKeepEmptyPiecesAsTheDirectory) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"", {"/w"}},
      {"a.csv", {"/w/a.csv"}},
      {"a.csv;;b.csv", {"/w/a.csv", "/w", "/w/b.csv"}},
      {"a.csv;", {"/w/a.csv", "/w"}},
      {";", {"/w", "/w"}},
  };
  for (const Case& c : cases) EXPECT_EQ(waveformPaths("/w", c.list), c.paths) << c.list;
}

}  // namespace
}  // namespace vexal::detail
