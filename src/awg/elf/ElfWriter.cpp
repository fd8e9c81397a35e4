/*
 * Collects sections and load segments in memory and writes them as one 32-bit little-endian ELF
 * file. The add methods append sections, and the waveform and text ones also a segment that refers
 * to its sections by index. `save` sends the file through a staged file, committed once `write`
 * and the close have succeeded. `write` normally leaves the layout to libelf; if large views may
 * bypass the page cache, `ownLayout` fixes the offsets and those views are written after the rest.
 * Sections added as views, waveform samples among them, are read from their memory during the
 * save.
 */
#include "awg/elf/ElfWriter.h"

#include "awg/elf/PageCacheBypass.h"
#include "awg/waveforms/Waveform.h"
#include "foundation/Exceptions.h"
#include "foundation/utilities/FileError.h"
#include "foundation/utilities/StagedFile.h"

#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace vexal::awg {
namespace {

/// Ends the libelf descriptor and closes the file on every way out.
struct OutputElf {
  int fd = -1;
  Elf* elf = nullptr;
  ~OutputElf() { close(); }
  /// Ends and closes both; the system's error number of the close, 0 when none.
  int close() {
    // The exchanges reset both members, so the destructor does nothing after an explicit close.
    // libelf ends first, while its file is still open.
    if (elf) elf_end(std::exchange(elf, nullptr));
    if (fd < 0) return 0;
    // An interrupted close counts as done: Linux has released the descriptor by then, and a second
    // close could hit one opened since.
    return ::close(std::exchange(fd, -1)) == 0 || errno == EINTR ? 0 : errno;
  }
};

/// What libelf gives as the reason of its failure: the system's text where a system call failed
/// (`systemError`, a full disk or the file-size limit), else its own.
std::string elfFailure(int systemError) {
  // elf_errno also clears the library's stored error, so the code is read once and kept.
  const int code = elf_errno();
  if (systemError != 0) return std::strerror(systemError);
  const char* text = code != 0 ? elf_errmsg(code) : nullptr;
  return text ? text : "the ELF library failed";
}

}  // namespace

ElfWriter::ElfWriter(uint16_t type) : type_(type) {}
ElfWriter::~ElfWriter() = default;

// Segments hold this index and not a pointer, because the vector moves its sections as it grows.
size_t ElfWriter::add(Section section) {
  sections_.push_back(std::move(section));
  return sections_.size() - 1;
}

// The address is taken at the time of the call, so setProgramAddress has to come first.
void ElfWriter::addText(const std::vector<uint32_t>& words) {
  Section text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 64, programAddress_, {}, 0};
  text.bytes.reserve(words.size() * 4);
  for (uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) text.bytes.push_back(static_cast<uint8_t>(w >> shift));
  const size_t index = add(std::move(text));
  segments_.push_back({PF_R | PF_X, programAddress_, 64, {index}, false, 0});
}

// Copies the bytes. With no flags, address or segment, the section is in the file but is not
// loaded.
void ElfWriter::addSection(const void* bytes, size_t count, const std::string& name) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  add({name, SHT_PROGBITS, 0, 4, 0, std::vector<uint8_t>(begin, begin + count), 0});
}

// Copies nothing: the caller's memory must stay in place and unchanged until the save is over.
void ElfWriter::addSectionView(const void* bytes, size_t count, const std::string& name) {
  Section section{name, SHT_PROGBITS, 0, 4, 0, {}, 0};
  section.view = static_cast<const uint8_t*>(bytes);
  section.viewSize = count;
  add(std::move(section));
}

// `ownLayout` and both section loops of `write` ask this and must get the same answer, or bytes
// would be missing or written twice. Segments rule it out, as `ownLayout` reserves no room for
// program headers.
bool ElfWriter::writtenDirectly(const Section& section) const {
  return largeViewsDirect_ && segments_.empty() && section.view && section.viewSize >= bypassMinimum &&
         reinterpret_cast<uintptr_t>(section.view) % section.align == 0;
}

// File offsets for the name table, then each section in order, then the section headers: two
// sections give four entries. An empty result leaves the layout to libelf, with every section's
// data handed to it.
std::vector<uint32_t> ElfWriter::ownLayout(size_t namesSize) const {
  if (std::none_of(sections_.begin(), sections_.end(), [this](const Section& s) { return writtenDirectly(s); }))
    return {};
  // Offset 53 at alignment 4 becomes 56; an alignment of 0 or 1 changes nothing.
  auto alignUp = [](uint64_t offset, uint64_t align) {
    return align > 1 ? (offset + align - 1) / align * align : offset;
  };
  std::vector<uint32_t> offsets;
  // The name table has alignment 1 and so follows the 52-byte ELF header directly.
  uint64_t offset = sizeof(Elf32_Ehdr);
  offsets.push_back(static_cast<uint32_t>(offset));
  offset += namesSize;
  for (const Section& s : sections_) {
    offset = alignUp(offset, s.align);
    // Where the section's memory lies within its page, so does its first byte within the file's.
    if (writtenDirectly(s)) offset += (reinterpret_cast<uintptr_t>(s.view) - offset) % bypassAlignment;
    // Past the reach of a 32-bit offset the writer gives up its own layout, and with it the direct
    // writes.
    if (offset > std::numeric_limits<uint32_t>::max()) return {};
    offsets.push_back(static_cast<uint32_t>(offset));
    // A NOBITS section has a size in memory but takes no room in the file.
    if (s.type != SHT_NOBITS) offset += s.view ? s.viewSize : s.bytes.size();
  }
  // The section headers last, at their words' alignment; all of the file within an ELF32 offset's reach.
  offset = alignUp(offset, 4);
  // Two headers more than sections added: the null section and the name table.
  if (offset + (sections_.size() + 2) * sizeof(Elf32_Shdr) > std::numeric_limits<uint32_t>::max()) return {};
  offsets.push_back(static_cast<uint32_t>(offset));
  return offsets;
}

// `packed_` keeps the packed samples for the section's view and for the returned reference. They
// are reached through a pointer, so they stay in place when `packed_` grows.
const RawWave& ElfWriter::addWaveform(const Waveform& waveform, SampleFormat format, bool mapped, uint32_t gap) {
  packed_.push_back(makeRawWave(waveform.signal, format));
  const RawWave& raw = *packed_.back();
  const auto size = static_cast<uint32_t>(raw.size());
  const uint32_t align = std::max<uint32_t>(waveform.alignment, 1);
  Segment segment{PF_R, waveform.address - gap, align, {}, false, 0};
  // A mapped placeholder has an address and a size but no file bytes, so the segment's sizes
  // cannot be derived from file offsets and are given explicitly.
  if (mapped && waveform.signal.placeholder) {
    segment.sections.push_back(add({".wf_" + waveform.name, SHT_NOBITS, SHF_ALLOC, align, waveform.address, {}, size}));
    segment.explicitSizes = true;
    segment.memorySize = size;
  } else {
    // Zero bytes fill the gap, so that the segment's contents run on without a hole. For a
    // waveform at 0x1080 with gap 16, the `.dd_` section covers 0x1070 to 0x107F and the segment
    // begins at 0x1070.
    if (gap > 0)
      segment.sections.push_back(add({".dd_" + waveform.name, SHT_PROGBITS, SHF_ALLOC, align, waveform.address - gap,
                                      std::vector<uint8_t>(gap, 0), 0}));
    Section samples{".wf_" + waveform.name, SHT_PROGBITS, SHF_ALLOC, align, waveform.address, {}, 0};
    samples.view = raw.data();
    samples.viewSize = size;
    segment.sections.push_back(add(std::move(samples)));
  }
  segments_.push_back(std::move(segment));
  return raw;
}

bool ElfWriter::save(const std::string& path, std::string* failure) {
  std::string reason;
  try {
    StagedFile staged(path);
    OutputElf file;
    file.fd = staged.takeDescriptor();
    reason = write(file.fd);
    // A delayed write error may first show when the file is closed, so the close is checked before
    // the commit.
    if (reason.empty()) {
      if (const int error = file.close(); error != 0) reason = std::strerror(error);
    }
    if (reason.empty()) staged.commit();
  } catch (const QVException& error) {
    // A file error is reported by the system's text if it carries a number. std::bad_alloc is not
    // caught here and reaches the caller, where CompileDriver::writeElf handles it.
    const int number = fileErrorNumber(error);
    reason = number != 0 ? std::strerror(number) : error.what();
  }
  if (failure) *failure = reason;
  return reason.empty();
}

std::string ElfWriter::write(int fd) const {
  if (elf_version(EV_CURRENT) == EV_NONE) return elfFailure(0);
  // Its `fd` stays -1, so this object ends just the libelf descriptor; closing `fd` is left to the
  // caller.
  OutputElf file;
  bool written = false;
  int systemError = 0;
  {
    file.elf = elf_begin(fd, ELF_C_WRITE, nullptr);
    Elf32_Ehdr* header = file.elf ? elf32_newehdr(file.elf) : nullptr;
    if (header) {
      header->e_ident[EI_DATA] = ELFDATA2LSB;
      header->e_ident[EI_OSABI] = 0;
      header->e_type = type_;
      header->e_machine = EM_NONE;
      header->e_version = EV_CURRENT;
      header->e_entry = programAddress_;
      written = true;
    }
    // The section name table first, then the sections in the order added.
    std::string names(1, '\0');
    // Offset 0 is the empty name. ".shstrtab" gets offset 1 and, with its 9 characters and a zero,
    // the next name gets 11.
    auto nameOffset = [&names](const std::string& name) {
      const auto offset = static_cast<uint32_t>(names.size());
      names += name;
      names += '\0';
      return offset;
    };
    const uint32_t shstrtabName = nameOffset(".shstrtab");
    std::vector<uint32_t> nameOffsets;
    // All names are gathered before the layout, which needs the table's final size.
    for (const auto& s : sections_) nameOffsets.push_back(nameOffset(s.name));
    // Where the writer lays the file out itself, a section written directly has no data for the
    // library, which leaves its bytes to be written after it.
    const std::vector<uint32_t> offsets = ownLayout(names.size());
    const bool laidOut = !offsets.empty();
    std::vector<Elf_Scn*> scns;
    Elf_Scn* strings = written ? elf_newscn(file.elf) : nullptr;
    written = strings != nullptr;
    for (size_t k = 0; written && k < sections_.size(); ++k) {
      const Section& s = sections_[k];
      const bool direct = laidOut && writtenDirectly(s);
      Elf_Scn* scn = elf_newscn(file.elf);
      Elf32_Shdr* sh = scn ? elf32_getshdr(scn) : nullptr;
      // A section written directly gets a header but no data, so libelf has no bytes of it to
      // write.
      Elf_Data* data = scn && !direct ? elf_newdata(scn) : nullptr;
      if (!sh || (!data && !direct)) {
        written = false;
        break;
      }
      sh->sh_name = nameOffsets[k];
      sh->sh_type = s.type;
      sh->sh_flags = s.flags;
      sh->sh_addr = s.address;
      sh->sh_addralign = s.align;
      if (laidOut) {
        // Entry 0 belongs to the name table, hence the shift by one.
        sh->sh_offset = offsets[k + 1];
        sh->sh_size = static_cast<uint32_t>(s.type == SHT_NOBITS ? s.noBitsSize : s.view ? s.viewSize : s.bytes.size());
      }
      // Keeps `scns[k]` matched to `sections_[k]`, which the segments' indices rely on.
      scns.push_back(scn);
      if (direct) continue;
      data->d_align = s.align;
      // Byte data is written as it stands; the words were already put in little-endian order when
      // they were added.
      data->d_type = ELF_T_BYTE;
      data->d_version = EV_CURRENT;
      data->d_off = 0;
      if (s.type == SHT_NOBITS) {
        data->d_buf = nullptr;
        data->d_size = s.noBitsSize;
      } else if (s.view) {
        data->d_buf = const_cast<uint8_t*>(s.view);
        data->d_size = s.viewSize;
      } else {
        data->d_buf = const_cast<uint8_t*>(s.bytes.data());
        data->d_size = s.bytes.size();
      }
    }
    if (written) {
      Elf32_Shdr* sh = elf32_getshdr(strings);
      Elf_Data* data = elf_newdata(strings);
      sh->sh_name = shstrtabName;
      sh->sh_type = SHT_STRTAB;
      sh->sh_addralign = 1;
      // libelf keeps this pointer until the update, so `names` must not change from here on.
      data->d_buf = names.data();
      data->d_size = names.size();
      data->d_align = 1;
      data->d_type = ELF_T_BYTE;
      data->d_version = EV_CURRENT;
      header->e_shstrndx = static_cast<Elf32_Half>(elf_ndxscn(strings));
      if (laidOut) {
        sh->sh_offset = offsets.front();
        sh->sh_size = static_cast<uint32_t>(names.size());
        header->e_shoff = offsets.back();
        // Tells libelf to keep the offsets and sizes set here and not to compute its own.
        elf_flagelf(file.elf, ELF_C_SET, ELF_F_LAYOUT);
      }
      // Created before the first pass, since the program headers take room that shifts the
      // sections.
      Elf32_Phdr* phdrs = segments_.empty() ? nullptr : elf32_newphdr(file.elf, segments_.size());
      written = segments_.empty() || phdrs;
      // First pass lays the sections out; the segments then cover them.
      if (written && elf_update(file.elf, ELF_C_NULL) < 0) written = false;
      for (size_t k = 0; written && k < segments_.size(); ++k) {
        const Segment& seg = segments_[k];
        Elf32_Phdr& p = phdrs[k];
        p.p_type = PT_LOAD;
        p.p_flags = seg.flags;
        p.p_vaddr = p.p_paddr = seg.address;
        p.p_align = seg.align;
        // The file range runs from the first section's offset to the furthest end. A 16-byte gap
        // at 0x200 and 100 bytes of samples at 0x210 give offset 0x200 and size 116.
        uint32_t begin = 0, end = 0;
        for (size_t n = 0; n < seg.sections.size(); ++n) {
          const Elf32_Shdr* sh = elf32_getshdr(scns[seg.sections[n]]);
          const uint32_t fileEnd = sh->sh_offset + (sh->sh_type == SHT_NOBITS ? 0 : sh->sh_size);
          if (n == 0) begin = sh->sh_offset;
          end = std::max(end, fileEnd);
        }
        p.p_offset = begin;
        p.p_filesz = seg.explicitSizes ? 0 : end - begin;
        p.p_memsz = seg.explicitSizes ? seg.memorySize : end - begin;
      }
      // The headers were filled in after the first pass and must be marked as changed to be
      // written.
      if (written) elf_flagphdr(file.elf, ELF_C_SET, ELF_F_DIRTY);
      // Cleared so that a number left by an earlier call is not reported for a failure of libelf's
      // own.
      errno = 0;
      if (written && elf_update(file.elf, ELF_C_WRITE) < 0) {
        systemError = errno;
        written = false;
      }
      // Then the sections the library left out, straight from their memory.
      for (size_t k = 0; written && laidOut && k < sections_.size(); ++k) {
        const Section& s = sections_[k];
        if (!writtenDirectly(s)) continue;
        // Returns the system's error number, or 0 on success; the first failure ends the loop.
        systemError = writeBypassingPageCache(fd, offsets[k + 1], s.view, s.viewSize);
        written = systemError == 0;
      }
    }
  }
  return written ? std::string() : elfFailure(systemError);
}

}  // namespace vexal::awg
