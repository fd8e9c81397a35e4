// Looking a section of an image up by its name: the section the reader finds, and images whose
// section tables claim more than they should, refused or read piece by piece without reading more
// than the table.
#include "awg/elf/ElfReader.h"
#include "awg/elf/ElfSectionLookup.h"
#include "awg/elf/ElfWriter.h"
#include "awg/elf/SectionTableImage.h"
#include "foundation/utilities/RegularFileReader.h"
#include "support/TempDirectory.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {
namespace fs = std::filesystem;

/// The section's place, or the message of the lookup's failure, with the bytes it read.
struct Lookup {
  std::string error;
  ElfSectionPlace place;
  uint64_t bytesRead = 0;
};

Lookup lookUp(const fs::path& path, const std::string& name, const std::function<void()>& checkpoint = {}) {
  RegularFileReader file(path);
  ElfSectionLookup lookup(file, path.string());
  Lookup result;
  try {
    result.place = lookup.find(name, checkpoint);
  } catch (const ElfException& e) {
    result.error = e.what();
  }
  result.bytesRead = lookup.bytesRead();
  return result;
}

TEST(ElfSectionLookup, FindsTheSectionTheReaderFinds) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  // A small name table and one of 1.2 MB.
  for (const std::size_t nameLength : {std::size_t{3}, std::size_t{4000}}) {
    SCOPED_TRACE(nameLength);
    ElfWriter writer(2);
    writer.addText({1, 2, 3, 4});
    for (int k = 0; k < 300; ++k)
      writer.addSection(std::string(k + 1, 'w'), ".wf" + std::string(nameLength, 'a') + std::to_string(k));
    writer.addSection(std::string("first"), ".version_bin");
    writer.addSection(std::string("x"), ".version_bin_long");
    writer.addSection(std::string("y"), "x.version_bin");
    const fs::path path = dir.path() / "image.elf";
    ASSERT_TRUE(writer.save(path.string()));
    const ElfReader reader(path.string());
    for (const std::string& name :
         std::vector<std::string>{".text", ".version_bin", ".version_bin_long", "x.version_bin",
                                  ".wf" + std::string(nameLength, 'a') + "299", ".shstrtab"}) {
      const Lookup found = lookUp(path, name);
      ASSERT_EQ(found.error, "") << name;
      const ElfSection& section = reader.getSection(name);
      EXPECT_EQ(found.place.offset, section.offset) << name;
      EXPECT_EQ(found.place.size, section.size) << name;
      EXPECT_EQ(found.place.type, section.type) << name;
    }
    EXPECT_EQ(lookUp(path, ".version").error, "ELF Exception: section '.version' not found");
    EXPECT_EQ(lookUp(path, ".nothing").error, "ELF Exception: section '.nothing' not found");
  }
}

/// An image of a header and a section table at 64: the null section, a name table holding
/// ".version_bin" at 1, and `sections` more of which the last is ".version_bin"; the file is made
/// `fileSize` long with a hole (a sparse file), and the header then changed by `edit`.
fs::path sparseImage(const fs::path& path, uint32_t sections, uint64_t fileSize,
                     const std::function<void(Elf32_Ehdr&, std::vector<Elf32_Shdr>&)>& edit = {}) {
  const uint64_t tableOffset = 64;
  const uint32_t count = sections + 2;
  Elf32_Ehdr header = vexal::testing::sectionTableHeader(tableOffset, count);
  const char names[] = "\0.version_bin\0.shstrtab";
  const uint64_t namesOffset = fileSize - sizeof names;
  std::vector<Elf32_Shdr> first(2);  // an edit may add sections after these two
  first[0].sh_size = count < SHN_LORESERVE ? 0 : count;
  first[1].sh_name = 14;
  first[1].sh_type = SHT_STRTAB;
  first[1].sh_offset = static_cast<Elf32_Off>(namesOffset);
  first[1].sh_size = sizeof names;
  Elf32_Shdr last{};
  last.sh_name = 1;
  last.sh_type = SHT_PROGBITS;
  last.sh_offset = 52;
  last.sh_size = 12;
  if (edit) edit(header, first);
  std::fstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(&header), sizeof header);
  file.seekp(static_cast<std::streamoff>(tableOffset));
  file.write(reinterpret_cast<const char*>(first.data()),
             static_cast<std::streamsize>(first.size() * sizeof(Elf32_Shdr)));
  file.seekp(static_cast<std::streamoff>(tableOffset + (count - 1) * uint64_t{sizeof(Elf32_Shdr)}));
  if (tableOffset + count * uint64_t{sizeof(Elf32_Shdr)} <= namesOffset)
    file.write(reinterpret_cast<const char*>(&last), sizeof last);
  file.seekp(static_cast<std::streamoff>(namesOffset));
  file.write(names, sizeof names);
  return path;
}

TEST(ElfSectionLookup, ATableTheFileCannotHoldIsRefusedBeforeItIsRead) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const fs::path path = dir.path() / "claims.elf";
  const std::string invalid = "ELF Exception: '" + path.string() + "' is not a valid ELF file";
  const uint64_t header = sizeof(Elf32_Ehdr);
  const uint64_t sectionHeader = sizeof(Elf32_Shdr);
  using Edit = std::function<void(Elf32_Ehdr&, std::vector<Elf32_Shdr>&)>;
  const struct {
    const char* what;
    Edit edit;
    std::string error;
    uint64_t bytesRead;  ///< at most
  } cases[] = {
      {"6.29 million sections claimed in the null section of a 1 MiB file",
       [](Elf32_Ehdr& h, std::vector<Elf32_Shdr>& s) {
         h.e_shnum = 0;
         s[0].sh_size = 6'290'000;
       },
       invalid, header + sectionHeader},
      {"65,279 sections claimed in the header of a 1 MiB file", [](Elf32_Ehdr& h, auto&) { h.e_shnum = 0xFEFF; },
       invalid, header},
      {"a table beyond the end", [](Elf32_Ehdr& h, auto&) { h.e_shoff = 0xFFFFFFF0; }, invalid, header},
      {"another size of section header", [](Elf32_Ehdr& h, auto&) { h.e_shentsize = 64; }, invalid, header},
      {"a name table index beyond the count", [](Elf32_Ehdr& h, auto&) { h.e_shstrndx = 200; }, invalid, header},
      {"a name table beyond the end", [](Elf32_Ehdr&, std::vector<Elf32_Shdr>& s) { s[1].sh_size = 0x7FFFFFFF; },
       invalid, header + sectionHeader},
      {"a 64-bit image", [](Elf32_Ehdr& h, auto&) { h.e_ident[EI_CLASS] = ELFCLASS64; },
       "ELF Exception: Unsupported binary file format\n", header},
      {"a big-endian image", [](Elf32_Ehdr& h, auto&) { h.e_ident[EI_DATA] = ELFDATA2MSB; },
       "ELF Exception: Unsupported binary file format\n", header},
      {"no magic", [](Elf32_Ehdr& h, auto&) { h.e_ident[1] = 'X'; }, invalid, header},
      {"no section table", [](Elf32_Ehdr& h, auto&) { h.e_shoff = 0; },
       "ELF Exception: section '.version_bin' not found", header},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sparseImage(path, 100, 1 << 20, c.edit);
    const Lookup found = lookUp(path, ".version_bin");
    EXPECT_EQ(found.error, c.error);
    EXPECT_LE(found.bytesRead, c.bytesRead);
  }
  // The image itself, unchanged, has its section where it says.
  const Lookup found = lookUp(sparseImage(path, 100, 1 << 20), ".version_bin");
  EXPECT_EQ(found.error, "");
  EXPECT_EQ(found.place.offset, 52u);
  EXPECT_EQ(found.place.size, 12u);
}

// Of two sections of one name, which one counts cannot be told: the image is refused, wherever the
// second stands and whether or not the two share their name's bytes.
TEST(ElfSectionLookup, TwoSectionsOfTheNameAreRefused) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const fs::path path = dir.path() / "twice.elf";
  for (const int between : {0, 1, 5000}) {
    SCOPED_TRACE(between);
    ElfWriter writer(2);
    writer.addText({1, 2, 3, 4});
    writer.addSection(std::string("first"), ".version_bin");
    for (int k = 0; k < between; ++k) writer.addSection(std::string("w"), ".wf" + std::to_string(k));
    writer.addSection(std::string("second"), ".version_bin");
    ASSERT_TRUE(writer.save(path.string()));
    EXPECT_EQ(lookUp(path, ".version_bin").error,
              "ELF Exception: '" + path.string() + "' holds more than one section named '.version_bin'");
    EXPECT_EQ(lookUp(path, ".text").error, "");
  }
  // Two sections pointing at the same name are two sections of that name too.
  sparseImage(path, 100, 1 << 20, [](Elf32_Ehdr&, std::vector<Elf32_Shdr>& s) {
    s.resize(3);
    s[2].sh_name = 1;
  });
  EXPECT_EQ(lookUp(path, ".version_bin").error,
            "ELF Exception: '" + path.string() + "' holds more than one section named '.version_bin'");
}

// The names are those of a string table, as the reader takes them: a name table of another type
// names no section, whatever its bytes hold.
TEST(ElfSectionLookup, NamesComeOnlyFromAStringTable) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const fs::path path = dir.path() / "names.elf";
  const std::string notFound = "ELF Exception: section '.version_bin' not found";
  const struct {
    uint32_t type;
    std::string error;
  } cases[] = {{SHT_STRTAB, ""},     {SHT_PROGBITS, notFound}, {SHT_SYMTAB, notFound},
               {SHT_NOTE, notFound}, {SHT_NOBITS, notFound},   {SHT_NULL, notFound}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    sparseImage(path, 100, 1 << 20, [&](Elf32_Ehdr&, std::vector<Elf32_Shdr>& s) { s[1].sh_type = c.type; });
    const Lookup found = lookUp(path, ".version_bin");
    EXPECT_EQ(found.error, c.error);
    const ElfReader reader(path.string(), std::vector<std::string>{});
    std::string readerError;
    try {
      EXPECT_EQ(reader.getSection(".version_bin").offset, found.place.offset);
    } catch (const ElfException& e) {
      readerError = e.what();
    }
    EXPECT_EQ(readerError, c.error);
  }
}

// An image within a device's size whose table holds millions of sections (240 MiB, a hole but for
// its header, its last section and its names) is read in pieces, each after a checkpoint, which ends
// the read when it throws; read to its end, it reads its table once and holds a piece of it.
TEST(ElfSectionLookup, AHugeTableIsReadInPiecesThatACheckpointEnds) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const uint32_t sections = 6'290'000;
  const uint64_t table = (sections + 2) * uint64_t{sizeof(Elf32_Shdr)};
  const fs::path path = sparseImage(dir.path() / "huge.elf", sections, 64 + table + 64);
  const uint64_t pieces = (sections + ElfSectionLookup::kPieceBytes / sizeof(Elf32_Shdr)) /
                          (ElfSectionLookup::kPieceBytes / sizeof(Elf32_Shdr));
  struct Stop {};
  for (const uint64_t stopAt : {uint64_t{1}, uint64_t{2}, pieces / 2}) {
    SCOPED_TRACE(stopAt);
    uint64_t calls = 0;
    RegularFileReader file(path);
    ElfSectionLookup lookup(file, path.string());
    EXPECT_THROW(lookup.find(".version_bin",
                             [&] {
                               if (++calls == stopAt) throw Stop{};
                             }),
                 Stop);
    EXPECT_EQ(calls, stopAt);
    EXPECT_LE(lookup.bytesRead(), 1024 + (stopAt - 1) * ElfSectionLookup::kPieceBytes);
  }
  uint64_t calls = 0;
  const Lookup found = lookUp(path, ".version_bin", [&] { ++calls; });
  ASSERT_EQ(found.error, "");
  EXPECT_EQ(found.place.offset, 52u);
  EXPECT_EQ(calls, pieces + 1);  // and the name table's one piece
  EXPECT_LE(found.bytesRead, table + 1024);
}

/// An image of a header, a section table of `count` sections whose names alternate between ".shstrtab"
/// and ".other", the last one ".version_bin" when `named`, and a name table of `namesBytes` bytes.
fs::path alternatingImage(const fs::path& path, uint32_t count, uint32_t namesBytes, bool named) {
  const Elf32_Ehdr header = vexal::testing::sectionTableHeader(64, SHN_LORESERVE);  // counted in the null section
  const uint64_t namesOffset = 64 + uint64_t{count} * sizeof(Elf32_Shdr);
  std::vector<Elf32_Shdr> sections(count);
  sections[0].sh_size = count;
  sections[1].sh_name = 14;
  sections[1].sh_type = SHT_STRTAB;
  sections[1].sh_offset = static_cast<Elf32_Off>(namesOffset);
  sections[1].sh_size = namesBytes;
  for (uint32_t k = 2; k < count; ++k) {
    sections[k].sh_name = k % 2 == 0 ? 14 : 24;
    sections[k].sh_type = SHT_PROGBITS;
  }
  if (named) sections[count - 1].sh_name = 1;
  std::string names(namesBytes, '\0');
  const char text[] = "\0.version_bin\0.shstrtab\0.other";
  std::memcpy(names.data(), text, sizeof text);
  std::fstream file(path, std::ios::binary | std::ios::out | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(&header), sizeof header);
  file.seekp(64);
  file.write(reinterpret_cast<const char*>(sections.data()),
             static_cast<std::streamsize>(sections.size() * sizeof(Elf32_Shdr)));
  file.write(names.data(), static_cast<std::streamsize>(names.size()));
  return path;
}

// A table whose names change at every section, in a name table of more than 1 MiB, is read once, the
// name table once: no name is read where its section points, which for the tables of millions of
// sections a device can hold took a minute. Without the section, the lookup says it is missing.
TEST(ElfSectionLookup, NamesThatChangeAtEverySectionAreLookedUpWithoutReadingEach) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const uint32_t count = 200'000;
  const uint32_t namesBytes = (1 << 20) + 4096;
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named);
    const fs::path path = alternatingImage(dir.path() / "alternating.elf", count, namesBytes, named);
    const Lookup found = lookUp(path, ".version_bin");
    EXPECT_EQ(found.error, named ? "" : "ELF Exception: section '.version_bin' not found");
    EXPECT_LE(found.bytesRead, 1024 + uint64_t{count} * sizeof(Elf32_Shdr) + namesBytes);
  }
}

// A name table that holds the name looked for more than a compiler ever writes it is refused as it is
// read, before any of it is held beyond the places' bound.
TEST(ElfSectionLookup, ANameTableHoldingTheNameMillionsOfTimesIsRefused) {
  vexal::testing::TempDirectory dir("vexal_elf_lookup");
  const std::string name = ".version_bin";
  const fs::path path = dir.path() / "names.elf";
  for (const uint32_t copies :
       {uint32_t{ElfSectionLookup::kMaxNamePlaces - 1}, uint32_t{ElfSectionLookup::kMaxNamePlaces}}) {
    SCOPED_TRACE(copies);
    // The name table's usual names, then the name again and again.
    const uint32_t usual = 32;
    alternatingImage(path, 4, usual + copies * static_cast<uint32_t>(name.size() + 1), false);
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(64 + 4 * sizeof(Elf32_Shdr) + usual);
    std::string repeated;
    for (uint32_t k = 0; k < copies; ++k) repeated += name + '\0';
    file.write(repeated.data(), static_cast<std::streamsize>(repeated.size()));
    file.close();
    // The table's own copy at 1 is one more.
    EXPECT_EQ(lookUp(path, name).error, copies + 1 > ElfSectionLookup::kMaxNamePlaces
                                            ? "ELF Exception: the section name table of '" + path.string() +
                                                  "' holds '" + name + "' more than 1048576 times"
                                            : "ELF Exception: section '.version_bin' not found");
  }
}

}  // namespace
}  // namespace vexal::awg
