// ELF reading and writing, and the packing of samples into wave memory words.
#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfWriter.h"
#include "awg/elf/PageCacheBypass.h"
#include "awg/elf/RawWave.h"
#include "awg/waveforms/Waveform.h"
#include "support/FileSizeLimit.h"
#include "support/TempDirectory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vexal_elf_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::array<char, 4096> buffer{};
  while (pipe && std::fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

/// Page-aligned memory with bytes of a pattern that differs from page to page and from byte to byte.
struct PatternMemory {
  explicit PatternMemory(size_t size) : bytes(static_cast<uint8_t*>(std::aligned_alloc(4096, size))), size(size) {
    for (size_t i = 0; i < size; ++i) bytes.get()[i] = static_cast<uint8_t>(i * 131 + i / 4096);
  }
  struct Free {
    void operator()(uint8_t* memory) const { std::free(memory); }
  };
  std::unique_ptr<uint8_t, Free> bytes;
  size_t size;
};

std::string elfError(const std::string& path) {
  try {
    ElfReader reader(path);
  } catch (const ElfException& e) {
    return e.what();
  }
  return "no exception";
}

TEST(RawWaveTest, PackingTable) {
  struct Case {
    const char* what;
    uint16_t word, expected;
  };
  const Case cases[] = {
      {"14-bit 1.0 marker 3", packSample14(1.0, 3), 0x7FFF},
      {"14-bit -1.0", packSample14(-1.0, 0), 0x8004},
      {"14-bit 0.5", packSample14(0.5, 0), 0x4000},
      {"16-bit clamped", packSample16(1.5), 0x7FFF},
      {"16-bit -1.0", packSample16(-1.0), 0x8001},
      {"15-bit 1.0 marker 1", packSample15(1.0, 1), 0x7FFF},
      {"15-bit marker 2 adds nothing", packSample15(0.0, 2), 0x0000},
      {"not a number packs as silence", packSample16(std::nan("")), 0x0000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.word, c.expected) << c.what;
}

TEST(RawWaveTest, FormatChoosesTheWidth) {
  Signal twoChannels({0.5, 0.5}, {0, 0}, {0, 2});
  twoChannels.channels = 2;
  twoChannels.length = 1;
  auto raw = makeRawWave(twoChannels, SampleFormat::Packed16);
  ASSERT_EQ(raw->size(), 4u);
  EXPECT_EQ(raw->data()[0] | raw->data()[1] << 8, packSample14(0.5, 0));  // channel 2 uses marker bit 2
  Signal plain({0.5}, {0}, {0});
  EXPECT_EQ(makeRawWave(plain, SampleFormat::Packed16)->data()[1] << 8 |
                makeRawWave(plain, SampleFormat::Packed16)->data()[0],
            packSample16(0.5));
  EXPECT_EQ(makeRawWave(plain, SampleFormat::Fenwy)->data()[1] << 8 |
                makeRawWave(plain, SampleFormat::Fenwy)->data()[0],
            packSample14(0.5, 0));
  Signal placeholder = Signal::makePlaceholder(10, {0, 0, 0});
  auto zeros = makeRawWave(placeholder, SampleFormat::Packed14);
  ASSERT_EQ(zeros->size(), 60u);
  EXPECT_TRUE(std::all_of(zeros->data(), zeros->data() + 60, [](uint8_t b) { return b == 0; }));
}

// Every word is the sample scaled to the bits above its marker bits and rounded as std::round
// rounds (halves away from zero), in the memory of a wave packed and given back before: a wave of
// several huge pages takes the memory of an earlier one of the same size, whose words it must
// replace to the last byte.
TEST(RawWaveTest, WordsAreRoundedHalvesAwayFromZeroToTheLastByte) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 2.0, -3.0, 1e-300, -1e-300, std::nan(""), 0.25, -0.75};
  for (double full : {32767.0, 16383.0, 8191.0}) {
    for (int k = -40; k <= 40; ++k) {
      // halves of every kind, and the doubles next to them on both sides
      const double half = (k + 0.5) / full;
      values.insert(values.end(), {half, std::nextafter(half, 2.0), std::nextafter(half, -2.0), k / full});
    }
  }
  for (int k = 0; k < 1000; ++k) values.push_back(std::sin(k * 0.37));
  auto expected = [](double value, double full, int markerBits, uint8_t marker) {
    // not a number: silence, with the marker
    // clamped to the words' range: up to 1.0, down to the most negative word
    const auto word =
        std::isnan(value) ? 0 : static_cast<int32_t>(std::round(std::clamp(value, -(full + 1) / full, 1.0) * full));
    return static_cast<uint16_t>((static_cast<uint32_t>(word) << markerBits) | (marker & ((1u << markerBits) - 1)));
  };
  const size_t count = 1024 * 1024 + 7;  // more than a huge page of words
  for (const bool reused : {false, true}) {
    for (const uint8_t bits : {0, 1, 3}) {
      std::vector<double> samples(count);
      std::vector<uint8_t> markers(count);
      for (size_t k = 0; k < count; ++k) {
        samples[k] = values[(k * 7 + (reused ? 3 : 0)) % values.size()];
        markers[k] = static_cast<uint8_t>((k + (reused ? 1 : 0)) & bits);
      }
      Signal signal(samples, markers, {bits});
      const int markerBits = bits == 0 ? 0 : bits == 1 ? 1 : 2;
      const double full = markerBits == 0 ? 32767.0 : markerBits == 1 ? 16383.0 : 8191.0;
      const auto raw = makeRawWave(signal, SampleFormat::Packed16);
      ASSERT_EQ(raw->size(), 2 * count);
      size_t wrong = 0;
      for (size_t k = 0; k < count; ++k) {
        const uint16_t word = static_cast<uint16_t>(raw->data()[2 * k] | raw->data()[2 * k + 1] << 8);
        wrong += word != expected(samples[k], full, markerBits, markers[k]) ? 1 : 0;
      }
      EXPECT_EQ(wrong, 0u) << "marker bits " << int(bits) << (reused ? ", in reused memory" : "");
    }
  }
  for (double value : values) {
    EXPECT_EQ(packSample16(value), expected(value, 32767.0, 0, 0)) << value;
    EXPECT_EQ(packSample15(value, 3), expected(value, 16383.0, 1, 3)) << value;
    EXPECT_EQ(packSample14(value, 2), expected(value, 8191.0, 2, 2)) << value;
  }
}

TEST(ElfTest, WrittenImageReadsBackWithItsSegments) {
  TempDir dir;
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  Waveform gapped("gapped", WaveformKind::Generated, &constants);
  gapped.signal = Signal(std::vector<double>(32, 0.25), 1);
  gapped.address = 0xD0001000 + 100;
  gapped.alignment = 64;
  Waveform placeholder("hold", WaveformKind::Generated, &constants);
  placeholder.signal = Signal::makePlaceholder(100, {0, 0});
  placeholder.address = 0xD0002000;
  placeholder.alignment = 64;

  ElfWriter writer(2);
  writer.setProgramAddress(0xD0001000);
  EXPECT_EQ(writer.addWaveform(gapped, SampleFormat::Packed14, false, 64).size(), 64u);
  writer.addWaveform(placeholder, SampleFormat::Packed14, true, 0);
  writer.setProgramAddress(0xD0003000);
  writer.addText({0x41000005, 0});
  writer.addSection(std::string("hello"), ".c");
  const std::string path = (dir.path / "image.elf").string();
  ASSERT_TRUE(writer.save(path));

  ElfReader reader(path);
  ASSERT_GE(reader.programSection(), 0);
  EXPECT_EQ(reader.sections()[static_cast<size_t>(reader.programSection())].address, 0xD0003000u);
  EXPECT_EQ(reader.getSectionWords(".text"), (std::vector<uint32_t>{0x41000005, 0}));
  EXPECT_EQ(reader.getSectionBytes(".dd_gapped"), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(reader.getSectionText(".c"), "hello");
  ASSERT_EQ(reader.waveSections().size(), 2u);
  EXPECT_EQ(reader.sections()[reader.waveSections()[1]].size, 400u);

  const std::string sections = run("readelf -S -W " + path);
  EXPECT_NE(sections.find(".wf_hold          NOBITS          d0002000"), std::string::npos) << sections;
  EXPECT_NE(sections.find(".dd_gapped        PROGBITS        d0001024"), std::string::npos) << sections;
  const std::string segments = run("readelf -l -W " + path);
  // the gapped waveform's segment starts 64 bytes before it; the placeholder
  // has no file bytes and 400 bytes of memory; the program segment is R E
  EXPECT_NE(segments.find("0xd0001024 0xd0001024 0x00080 0x00080 R   0x40"), std::string::npos) << segments;
  EXPECT_NE(segments.find("0xd0002000 0xd0002000 0x00000 0x00190 R   0x40"), std::string::npos) << segments;
  EXPECT_NE(segments.find("0xd0003000 0xd0003000 0x00008 0x00008 R E 0x40"), std::string::npos) << segments;
  EXPECT_NE(run("readelf -h " + path).find("Entry point address:               0xd0003000"), std::string::npos);
}

TEST(ElfTest, ReaderRefusals) {
  TempDir dir;
  const std::string text = (dir.path / "text.elf").string();
  std::ofstream(text) << "not an image";
  EXPECT_EQ(elfError(text), "ELF Exception: '" + text + "' is not a valid ELF file");
  EXPECT_EQ(elfError((dir.path / "missing").string()),
            "ELF Exception: '" + (dir.path / "missing").string() + "' is not a valid ELF file");
  // a 64-bit and a big-endian header: the ident bytes decide
  for (auto [elfClass, data] : {std::pair{2, 1}, std::pair{1, 2}}) {
    const std::string path = (dir.path / ("odd" + std::to_string(elfClass) + std::to_string(data))).string();
    std::vector<char> header(64, 0);
    header[0] = 0x7f, header[1] = 'E', header[2] = 'L', header[3] = 'F';
    header[4] = static_cast<char>(elfClass), header[5] = static_cast<char>(data), header[6] = 1;
    std::ofstream(path, std::ios::binary).write(header.data(), static_cast<std::streamsize>(header.size()));
    EXPECT_EQ(elfError(path), "ELF Exception: Unsupported binary file format\n");
  }
  ElfWriter writer(3);
  writer.addSection(std::string("x"), ".wf_a");
  writer.addSection(std::string("y"), ".wfx");
  writer.addSection(std::string("z"), ".w");
  const std::string path = (dir.path / "entry.elf").string();
  ASSERT_TRUE(writer.save(path));
  ElfReader reader(path);
  EXPECT_EQ(reader.waveSections().size(), 2u);
  EXPECT_EQ(reader.programSection(), -1);
  try {
    reader.getSection(".text");
    FAIL();
  } catch (const ElfException& e) {
    EXPECT_STREQ(e.what(), "ELF Exception: section '.text' not found");
  }
  EXPECT_STREQ(ElfException("").what(), "ELF Exception");
  EXPECT_FALSE(writer.save((dir.path / "no" / "such" / "dir.elf").string()));
}

/// The names in a folder, the hidden ones too, in order.
std::vector<std::string> folderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ElfTest, ASaveThatFailsLeavesThePreviousFileWholeAndGivesTheReason) {
  TempDir dir;
  const std::string path = (dir.path / "image.elf").string();
  ElfWriter previous(2);
  previous.addText({0x41000005, 0});
  ASSERT_TRUE(previous.save(path));
  const std::string before = testing::readFile(path);
  fs::create_directory(dir.path / "folder.elf");
  // 256 kB of program: the file-size limit stops its write a quarter of the way, as a full disk would.
  ElfWriter large(2);
  large.addText(std::vector<uint32_t>(64 * 1024, 0x41000005));
  struct Case {
    std::string path;
    rlim_t fileSizeLimit;
    std::string reason;
  };
  const Case cases[] = {
      {path, 64 * 1024, "File too large"},
      {(dir.path / "no" / "such" / "dir.elf").string(), RLIM_INFINITY, "No such file or directory"},
      {(dir.path / "folder.elf").string(), RLIM_INFINITY, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string failure;
    bool saved = true;
    {
      const testing::FileSizeLimit limit(c.fileSizeLimit);
      saved = large.save(c.path, &failure);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(failure, c.reason);
    EXPECT_EQ(testing::readFile(path), before);
    EXPECT_EQ(folderNames(dir.path), (std::vector<std::string>{"folder.elf", "image.elf"})) << "a file was left";
    EXPECT_TRUE(fs::is_empty(dir.path / "folder.elf"));
  }
  std::string failure = "unchanged";
  ASSERT_TRUE(large.save(path, &failure));
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ElfReader(path).getSectionWords(".text").size(), 64u * 1024);
}

// Large views written past the page cache lie in the file where their memory lies within its page,
// around small sections laid out as the library lays them out; every section reads back as it was,
// through the ELF reader and read past the page cache into memory wherever it lies.
TEST(ElfTest, LargeViewsWrittenPastThePageCacheReadBackWhereverTheirMemoryLies) {
  TempDir dir;
  constexpr size_t mebibyte = size_t{1} << 20;
  struct Case {
    const char* what;
    size_t shift;  ///< of the view's memory within its page
    size_t size;
    size_t nameLength;  ///< of the small section before it
    bool direct;
  };
  const Case cases[] = {
      {"a page-aligned view of whole pages", 0, mebibyte, 21, true},
      {"a view 16 bytes into its page", 16, mebibyte + 12345, 1, true},
      {"a view at a page's last word", 4092, 2 * mebibyte + 4, 4000, true},
      {"a view smaller than what goes past the page cache", 16, mebibyte - 4, 21, false},
      {"a view off its section's alignment", 2, mebibyte + 6, 21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PatternMemory memory(c.size + 8192);
    const uint8_t* view = memory.bytes.get() + c.shift;
    // A second, small view of the same memory after the first, and sections around them.
    const uint8_t* small = memory.bytes.get() + 3;
    ElfWriter writer(3);
    writer.writeLargeViewsDirectly();
    writer.addSection(std::string("3"), ".format");
    writer.addSection(std::string(c.nameLength, 'n'), ".file_name");
    writer.addSectionView(view, c.size, ".data");
    writer.addSectionView(small, 999, ".marker");
    writer.addSection(std::string("5242753"), ".config");
    const std::string path = (dir.path / "entry.wave").string();
    ASSERT_TRUE(writer.save(path));

    const std::vector<uint8_t> expected(view, view + c.size);
    ElfReader reader(path);
    EXPECT_EQ(reader.getSectionText(".format"), "3");
    EXPECT_EQ(reader.getSectionText(".file_name"), std::string(c.nameLength, 'n'));
    EXPECT_EQ(reader.getSectionBytes(".marker"), std::vector<uint8_t>(small, small + 999));
    EXPECT_EQ(reader.getSectionText(".config"), "5242753");
    const ElfSection& data = reader.getSection(".data");
    EXPECT_TRUE(data.data == expected);
    if (c.direct) {
      EXPECT_EQ(data.offset % 4096, c.shift);
    }
    // Every section at its alignment, within the file, none over another: readelf finds nothing to say.
    const std::string sections = run("readelf -S -W " + path + " 2>&1");
    EXPECT_EQ(sections.find("Warning"), std::string::npos) << sections;
    EXPECT_NE(sections.find(".data"), std::string::npos) << sections;

    // Read back into memory at every place within a page: straight, or through page-aligned memory.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (const size_t place : {size_t{0}, c.shift, size_t{1}, size_t{4095}}) {
      PatternMemory target(c.size + 8192);
      std::fill_n(target.bytes.get(), target.size, uint8_t{0});
      ASSERT_TRUE(readBypassingPageCache(fd, data.offset, target.bytes.get() + place, c.size)) << place;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), target.bytes.get() + place)) << place;
      EXPECT_EQ(std::count(target.bytes.get(), target.bytes.get() + place, 0), static_cast<long>(place));
      EXPECT_EQ(target.bytes.get()[place + c.size], 0) << "read past the end";
    }
    // A file that holds fewer bytes than asked for.
    std::vector<uint8_t> beyond(c.size);
    EXPECT_FALSE(readBypassingPageCache(fd, data.offset + 8192, beyond.data(), c.size));
    ::close(fd);
  }
}

/// How many of the pages of the file's bytes from `offset` on (`size` of them) are in the page cache.
size_t pagesInPageCache(const std::string& path, uint64_t offset, uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const long page = ::sysconf(_SC_PAGESIZE);
  const uint64_t first = offset / page * page;
  const size_t length = offset + size - first;
  void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(first));
  ::close(fd);
  if (mapped == MAP_FAILED) return SIZE_MAX;
  std::vector<unsigned char> resident((length + page - 1) / page);
  const bool known = ::mincore(mapped, length, resident.data()) == 0;
  ::munmap(mapped, length);
  return known ? static_cast<size_t>(
                     std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }))
               : SIZE_MAX;
}

/// Whether a page written past the page cache stays out of it in the folder: not on a file system
/// that keeps its files in memory, nor on one that declines such writes.
bool writesBypassThePageCache(const fs::path& folder) {
  const std::string probe = (folder / "probe").string();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const PatternMemory page(4096);
  const bool written = ::pwrite(fd, page.bytes.get(), 4096, 0) == 4096;
  ::close(fd);
  return written && pagesInPageCache(probe, 0, 4096) == 0;
}

// A cache entry's samples are written without a copy in fresh memory: none of their pages is in
// the page cache after the write, where the ordinary write leaves all of them there.
TEST(ElfTest, LargeViewsLeaveNoCopyInThePageCache) {
  TempDir dir;
  if (!writesBypassThePageCache(dir.path)) GTEST_SKIP() << "no write passes the page cache here";
  const PatternMemory memory(size_t{4} << 20);
  auto save = [&](const std::string& name, bool direct) {
    ElfWriter writer(3);
    if (direct) writer.writeLargeViewsDirectly();
    writer.addSection(std::string("3"), ".format");
    writer.addSectionView(memory.bytes.get() + 16, memory.size - 16, ".data");
    const std::string path = (dir.path / name).string();
    EXPECT_TRUE(writer.save(path));
    return path;
  };
  const std::string ordinary = save("ordinary.wave", false);
  const std::string direct = save("direct.wave", true);
  const uint64_t pages = fs::file_size(direct) / 4096;
  // The probe itself: right after the ordinary write its pages are there.
  if (pagesInPageCache(ordinary, 0, fs::file_size(ordinary)) < pages / 2)
    GTEST_SKIP() << "the page cache cannot be probed here";
  // Probed before the file is read (a reading would bring pages in): only the pages of the headers,
  // the small sections and the parts of pages at both ends of the view, which go the ordinary way.
  EXPECT_LE(pagesInPageCache(direct, 0, fs::file_size(direct)), 4u) << "of " << pages;
  EXPECT_TRUE(ElfReader(direct).getSectionBytes(".data") ==
              std::vector<uint8_t>(memory.bytes.get() + 16, memory.bytes.get() + memory.size));
}

}  // namespace
}  // namespace vexal::awg
