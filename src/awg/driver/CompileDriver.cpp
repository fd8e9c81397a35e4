#include "awg/driver/CompileDriver.h"

#include "awg/driver/SourceFile.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/wavefiles/BinaryWaveFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"
#include "foundation/logging/Logging.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <unordered_set>
#include <utility>

namespace vexal::awg {
namespace fs = std::filesystem;

namespace {

/// A compilation makes and drops texts of up to 16 MiB again and again, each a little longer than the
/// last. By default the heap maps such a block afresh and gives it back to the system as soon as it is
/// freed, on the process's first thread as on the AWG module's, so that a loop that grows a text spends
/// most of its time in page faults on fresh pages. The process's heap keeps freed blocks of up to 32 MiB
/// and up to 64 MiB of free memory at its top instead, set once, when the first driver is made, so that
/// `qvseq` and the module compile alike.
bool keepCompilationBlocksInTheHeap() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  return true;
}

}  // namespace

CompileDriver::CompileDriver(const AWGCompilerConfig& config)
    : config_(&config),
      constants_(getDeviceConstants(config.deviceType)),
      wavetable_(std::make_shared<Wavetable>(constants_, config.memoryBase, budget_)),
      compiler_(std::make_unique<Compiler>(config, constants_, wavetable_)),
      assembler_(&constants_) {
  [[maybe_unused]] static const bool heapKeepsBlocks = keepCompilationBlocksInTheHeap();
  // Wave files are read when the program first uses them; text waveforms through the on-disk
  // cache, made when the first one is read. A file whose samples cannot fit into the device's
  // wave memory, or into the samples the compilation may hold, is refused before they are made,
  // and a long reading ends when the compilation is cancelled.
  const DeviceType type = config.deviceType;
  wavetable_->setFileParser([this, type](Waveform& waveform) {
    ReadBounds bounds;
    bounds.waveMemoryBytes = config_->deviceMemorySize();
    bounds.beforeSamples = [this](uint64_t samples) { wavetable_->requireSampleMemory(samples); };
    bounds.cancelled = [this] { return cancelled(); };
    bounds.imageFormat = config_->sampleFormat;
    bounds.warn = [this](const std::string& text) { compiler_->warning(text); };
    if (waveform.kind == WaveformKind::BinaryFile) {
      waveform.signal = readBinaryWaveFile(waveform.file->path, constants_, bounds);
      return;
    }
    if (!fileCache_) {
      fileCache_ = std::make_shared<CachedParser>(config_->waveCacheSize, config_->waveCacheDirectory);
      if (!fileCache_->offReason().empty()) compiler_->warning("the wave cache is off: " + fileCache_->offReason());
    }
    try {
      parseWaveformFile(*fileCache_, waveform, type, bounds);
    } catch (const CsvException& e) {
      throw WavetableException(e.what());
    }
  });
}

CompileDriver::~CompileDriver() = default;

void CompileDriver::setCancelCallback(const std::shared_ptr<CancelCallback>& callback) {
  compiler_->setCancelCallback(callback);
}

bool CompileDriver::cancelled() const { return budget_.cancelled(); }

namespace {

/// A folder by what it is, whatever names lead to it: its file system and its number there.
struct FolderIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderIdentity&) const = default;
};

struct FolderIdentityHash {
  std::size_t operator()(const FolderIdentity& folder) const noexcept {
    return std::hash<uint64_t>()(static_cast<uint64_t>(folder.inode) * 0x9E3779B97F4A7C15ULL ^
                                 static_cast<uint64_t>(folder.device));
  }
};

/// The folders a list of wave files has walked, each once by its identity: a folder named again
/// through links (a link to ".") or reached as a subfolder of one named before is not walked again.
class WalkedFolders {
 public:
  /// True the first time the folder at `path` (`followLinks`: through a link there) is seen; a
  /// folder that cannot be looked at is new, and its walk says why.
  bool firstVisit(const fs::path& path, bool followLinks) {
    struct stat status {};
    const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0) return true;
    return identities_.insert({status.st_dev, status.st_ino}).second;
  }

 private:
  std::unordered_set<FolderIdentity, FolderIdentityHash> identities_;
};

/// The cost of looking at a folder entry, in samples copied: the cancellation is asked every 64.
constexpr uint64_t kEntryCost = CompileBudget::pollItems / 64;

/// The regular files below a folder, its subfolders walked too (not those reached through links),
/// each folder once, leaving out the files directly in the wave cache folder. An entry or a folder
/// that cannot be looked at is left out with a warning naming it (`warn`), and the others are still
/// found. Each path is handed to `hold` before it is kept. A walk ends (false) when `cancelled`
/// answers true, asked as `CompileBudget::cancelledAt` asks.
bool waveFilesBelow(const fs::path& folder, const fs::path& cacheDirectory, WalkedFolders& walked,
                    const std::function<void(const fs::path&)>& hold,
                    const std::function<bool(uint64_t position, uint64_t cost)>& cancelled,
                    const std::function<void(const std::string&)>& warning, std::vector<fs::path>& found) {
  auto warn = [&warning](const fs::path& path) { warning(ErrorMessages::format(110, path.string())); };
  const std::size_t before = found.size();
  std::vector<fs::path> folders{folder};
  uint64_t entries = 0;
  while (!folders.empty()) {
    const fs::path current = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    const bool isCache = !cacheDirectory.empty() && fs::equivalent(current, cacheDirectory, ec) && !ec;
    fs::directory_iterator it(current, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (cancelled(++entries, kEntryCost)) return false;
      const fs::directory_entry& entry = *it;
      std::error_code entryError;
      if (entry.symlink_status(entryError).type() == fs::file_type::directory) {
        if (!walked.firstVisit(entry.path(), false)) continue;
        hold(entry.path());
        folders.push_back(entry.path());
        continue;
      }
      if (isCache) continue;
      const fs::file_status status = entry.status(entryError);
      // A link to nothing names no file; any other failure (a loop of links) is worth a word.
      if (entryError && status.type() != fs::file_type::not_found) warn(entry.path());
      if (!entryError && fs::is_regular_file(status)) {
        hold(entry.path());
        found.push_back(entry.path());
      }
    }
    if (ec) warn(current);
  }
  // Sorted, so that name clashes resolve the same way everywhere.
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(before), found.end());
  return true;
}

/// The bytes a path held in a list takes: the text and its place in the list.
uint64_t pathBytes(const fs::path& path) { return sizeof(fs::path) + path.native().size(); }

/// The form of a path by which two names of one file or folder are found to be the same: "a/",
/// "a/." and "./a" are all "a".
std::string sameForm(const std::string& path) {
  std::string form = fs::path(path).lexically_normal().string();
  while (form.size() > 1 && form.back() == '/') form.pop_back();
  return form;
}

}  // namespace

void CompileDriver::loadWaveforms(const std::vector<std::string>& paths, const std::string& listName) {
  // What the list makes is held as it is made, against the limit the compilation will have: a
  // short list may name a large folder many times.
  budget_.useHeldMemoryLimit(config_->limits.heldMemory);
  // What the list names and the walk cannot find or look at is said with the compilation's messages
  // (the AWG module's status), as the compiler's own warnings are.
  const auto warn = [this](const std::string& text) {
    listMessages_.push_back({MessageKind::warning, 0, text});
    messages_.push_back(listMessages_.back());
  };
  uint64_t candidateBytes = 0;
  try {
    auto holdCandidate = [this, &candidateBytes](const fs::path& path) {
      budget_.hold(pathBytes(path), Holding::waveforms);
      candidateBytes += pathBytes(path);
    };
    std::vector<fs::path> candidates;
    std::unordered_set<std::string> taken;
    WalkedFolders walked;
    const auto cancelledAt = [this](uint64_t position, uint64_t cost) { return budget_.cancelledAt(position, cost); };
    uint64_t position = 0;
    for (const std::string& path : paths) {
      // A long list ends as a long walk does.
      if (cancelledAt(++position, kEntryCost)) break;
      budget_.hold(pathBytes(path), Holding::waveforms);
      waveformPaths_.push_back(path);
      // Each file or folder is looked at once, however often the list names it.
      if (!taken.insert(sameForm(path)).second) continue;
      std::error_code ec;
      const fs::file_status status = fs::status(path, ec);
      if (ec || !fs::exists(status)) {
        warn(ErrorMessages::format(217, path));
        continue;
      }
      if (!fs::is_directory(status)) {
        holdCandidate(path);
        candidates.emplace_back(path);
        continue;
      }
      // Each folder is walked once, however many names lead to it.
      if (!walked.firstVisit(path, true)) continue;
      if (!waveFilesBelow(path, config_->waveCacheDirectory, walked, holdCandidate, cancelledAt, warn, candidates))
        break;
    }
    // Only names are taken here: a file is read when the program uses it.
    for (const fs::path& file : candidates) {
      if (cancelled()) break;
      const std::string extension = file.extension().string();
      const std::string name = file.stem().string();
      if (extension == ".csv" || extension == ".txt") {
        wavetable_->addCsvWaveform(name, file.string(), WaveformKind::TextFile);
      } else if (extension == ".bin" || extension == ".wave") {
        wavetable_->addUnreadFileWaveform(name, file.string());
      } else if (extension == ".bin16" || extension == ".wave16") {
        VEXAL_LOG(warning) << "Attempting to load waveform file in DORVIK sample format. Not yet implemented!";
      }
    }
  } catch (const CompileLimitException&) {
    budget_.release(candidateBytes, Holding::waveforms);
    // The list, not the program, is what to change.
    messages_.push_back({MessageKind::error, 0,
                         "the wave files that " + listName + " names would take more than " +
                             std::to_string(config_->limits.heldMemory) +
                             " bytes to record; name fewer files or folders in " + listName});
    throw AwgCompilerError(messages_.back().text);
  }
  budget_.release(candidateBytes, Holding::waveforms);
}

void CompileDriver::compileFile(const std::string& path) {
  const std::string text = readSourceFile(path);
  sourcePath_ = path;
  compileString(text);
}

void CompileDriver::compileString(const std::string& source) {
  // The cache entries the compilation used are noted as used once it ends, however it ends: later
  // compilations keep them before the entries used longer ago.
  struct UsesNoted {
    CompileDriver& driver;
    ~UsesNoted() {
      if (driver.fileCache_) driver.fileCache_->saveUses();
    }
  } usesNoted{*this};
  try {
    compileSource(source);
  } catch (const std::bad_alloc&) {
    refuseForMemory();
  }
}

void CompileDriver::refuseForMemory() {
  compiled_ = false;
  program_.clear();
  // The compiler's own report, made where it ran out, says best what it held.
  const std::string memory = compilerMemoryText();
  if (messages_.empty() || messages_.back().text.compare(0, memory.size(), memory) != 0)
    messages_.push_back({MessageKind::error, 0, budget_.outOfMemoryText()});
  throw AwgCompilerError(messages_.back().text);
}

void CompileDriver::compileSource(const std::string& source) {
  compiled_ = false;
  program_.clear();
  const std::string typeName = awgDeviceTypeName(config_->deviceType);
  if (config_->fifoPlayMode && !constants_.fifoPlayMode) throw AwgCompilerError(ErrorMessages::format(208, typeName));
  if (!config_->fifoPlayMode && constants_.fifoPlayMode) throw AwgCompilerError(ErrorMessages::format(209, typeName));
  // The image keeps the source of a compiled program: copied once it compiled,
  // so that a source of the largest size is not held twice while it is parsed.
  source_.clear();
  source_.shrink_to_fit();
  messages_ = listMessages_;
  AsmProgram compiled;
  try {
    compiled = compiler_->compile(source);
  } catch (const CompilerException& e) {
    const auto m = compiler_->getMessages();
    messages_.insert(messages_.end(), m.begin(), m.end());
    throw AwgCompilerError(e.what());
  }
  // A long program's listing is tens of megabytes: it grows in memory kept
  // for such buffers, and only its final text is copied out, at its size.
  platform::HugePageString listing;
  bool afterLabel = false;
  for (size_t k = 0; k < compiled.instructions.size(); ++k) {
    const AsmInstruction& i = compiled.instructions[k];
    if (i.opcode == opcode::none) continue;
    const std::string text = i.toString(*compiled.texts, compiled.commentAt(k));
    if (i.opcode == opcode::label) {
      listing += text;
      if (text.size() < 8) listing.append(8 - text.size(), ' ');
      afterLabel = true;
      continue;
    }
    if (!afterLabel) listing.append(8, ' ');
    listing += text;
    listing += '\n';
    afterLabel = false;
  }
  listing_.assign(listing.data(), listing.size());
  const auto m = compiler_->getMessages();
  messages_.insert(messages_.end(), m.begin(), m.end());
  assembler_.assemble(std::move(compiled));
  program_ = assembler_.getProgram();
  if (config_->debugFlags & debugprint::machineCode) {
    std::cout << "Generated machine code:\n" << std::string(47, '-') << "\n";
    assembler_.printProgram(0);
  }
  auto sizeError = [this](std::string text) {
    messages_.push_back({MessageKind::error, 0, std::move(text)});
    throw AwgCompilerError("Compiler error while generating assembly");
  };
  if (program_.size() > constants_.maxProgramWords)
    sizeError(ErrorMessages::format(12, program_.size(), constants_.maxProgramWords));
  uint64_t waveforms = 0;
  for (const auto& w : wavetable_->waveforms())
    if (w && w->load && w->signal.length > 0) ++waveforms;
  if (waveforms > constants_.waveIndexCount)
    sizeError(ErrorMessages::format(231, waveforms, constants_.waveIndexCount));
  source_ = source;
  compiled_ = true;
}

std::string CompileDriver::messages() const {
  std::string text;
  for (const CompilerMessage& m : messages_) {
    const char* kind = m.kind == MessageKind::error     ? "Compiler Error"
                       : m.kind == MessageKind::warning ? "Warning"
                       : m.kind == MessageKind::info    ? "Info"
                                                        : "";
    text += kind;
    text += m.line > 0 ? " (line: " + std::to_string(m.line) + "): " : std::string(": ");
    text += m.text + "\n";
  }
  return text + assembler_.getErrors();
}

}  // namespace vexal::awg
