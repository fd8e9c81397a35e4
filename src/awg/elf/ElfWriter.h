// Writing ELF32 little-endian files: sections, loadable segments and the entry address.
#pragma once

#include "awg/device/AWGCompilerConfig.h"
#include "awg/elf/RawWave.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class Waveform;

/// An ELF32 little-endian file under construction (OS ABI 0, machine none).
/// Sections follow ".shstrtab" in the order they are added; segments are laid
/// over their sections when the file is saved.
class ElfWriter {
 public:
  /// ELF type 2 for program images, 3 for waveform cache entries.
  explicit ElfWriter(uint16_t type);
  ~ElfWriter();
  ElfWriter(const ElfWriter&) = delete;
  ElfWriter& operator=(const ElfWriter&) = delete;

  /// The address written into the header's entry and given to ".text".
  void setProgramAddress(uint32_t address) { programAddress_ = address; }
  uint32_t programAddress() const { return programAddress_; }

  /// ".text" (allocate and execute, alignment 64) in its own read and execute segment.
  void addText(const std::vector<uint32_t>& words);
  /// A plain section: SHT_PROGBITS, alignment 4, no flags, address 0.
  void addSection(const void* bytes, size_t count, const std::string& name);
  void addSection(const std::string& text, const std::string& name) { addSection(text.data(), text.size(), name); }
  /// The same for bytes that are written from where they are, not copied: for
  /// large data, which must stay as it is until the file is saved.
  void addSectionView(const void* bytes, size_t count, const std::string& name);
  /// Has `save` write the views of 1 MiB and more from their memory straight to the disk, past the
  /// page cache, where the file system takes such writes (elsewhere as the rest): a file that no one
  /// reads at once, as a cache entry, then costs no copy of its bytes into fresh memory. Such
  /// a section starts at an offset that shares its memory's place within a page, as these writes
  /// need; the gap before it reads as zeros. Only for a file without segments, whose layout the
  /// writer then makes itself; images keep the library's.
  void writeLargeViewsDirectly() { largeViewsDirect_ = true; }
  /// The waveform's segment at its address minus `gap`, with a ".dd_" section of
  /// `gap` zero bytes when there is a gap and its ".wf_" section; a placeholder
  /// in the mapped placement is a SHT_NOBITS section. Returns the packed samples,
  /// which the writer holds and writes from where they are, not copied.
  const RawWave& addWaveform(const Waveform& waveform, SampleFormat format, bool mapped, uint32_t gap);
  /// Writes the file under a temporary name beside `path` and gives it that name once it is whole
  /// and on the disk, so that a write that fails (a full disk, the file-size limit) leaves the file
  /// it would replace as it was. False when it cannot be written, with the reason in the user's
  /// words (the system's, as "File too large") in `failure`.
  bool save(const std::string& path, std::string* failure = nullptr);
  /// Writes the file through the descriptor of a new, empty file (which the caller names and closes);
  /// the reason when it fails, empty when it does not.
  std::string write(int fd) const;

 private:
  struct Section {
    std::string name;
    uint32_t type;
    uint32_t flags;
    uint32_t align;
    uint32_t address;
    std::vector<uint8_t> bytes;
    uint64_t noBitsSize = 0;
    const uint8_t* view = nullptr;  ///< bytes held elsewhere, in place of `bytes`
    size_t viewSize = 0;
  };
  struct Segment {
    uint32_t flags;
    uint32_t address;
    uint32_t align;
    std::vector<size_t> sections;
    bool explicitSizes = false;
    uint32_t memorySize = 0;
  };

  size_t add(Section section);
  /// Whether the section goes to the disk straight from its memory.
  bool writtenDirectly(const Section& section) const;
  /// The file offsets of the section name table and then of the sections, and last of the section
  /// headers, when the writer lays the file out itself; empty when the library does.
  std::vector<uint32_t> ownLayout(size_t namesSize) const;

  uint16_t type_;
  uint32_t programAddress_ = 0;
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
  bool largeViewsDirect_ = false;
  /// The packed samples of the waveforms, which their sections show until the file is saved.
  std::vector<std::unique_ptr<RawWave>> packed_;
};

}  // namespace vexal::awg
