// The registry of a compilation's waveforms, their wave indices and their places in wave memory.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/device/Signal.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/CompilerCallbacks.h"
#include "awg/values/Value.h"
#include "awg/waveforms/DeclaredNames.h"
#include "awg/waveforms/KeyedChains.h"
#include "awg/waveforms/RepeatedLookUps.h"
#include "awg/waveforms/WaveIndexAllocator.h"
#include "awg/waveforms/Waveform.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexal::awg {

/// Every waveform a program uses while it is compiled: generated, declared,
/// copied and file waveforms, found by name; equal generated waveforms are kept
/// as one. After evaluation the compiler runs its passes over the used
/// waveforms in a fixed order: indices, length alignment, allocation sizes and
/// wave memory allocation. Failures are WavetableException.
class Wavetable {
 public:
  using WaveformPtr = std::shared_ptr<Waveform>;
  /// Reads the samples of a file waveform (text or binary) into its signal;
  /// throws WavetableException with the reader's message when the file is
  /// unusable.
  using FileParser = std::function<void(Waveform&)>;

  /// Visiting orders of forEachWaveform; Index and Address are stable and
  /// compare as signed 32-bit numbers.
  enum class Order { List = 0, Index = 1, Address = 2 };

  /// A table over the device's constants whose wave memory starts at the
  /// address, charging the samples and records of its waveforms to the
  /// compilation's budget (both must outlive its use; what the table holds
  /// goes back to the budget's account, which the table shares, when it goes).
  Wavetable(const DeviceConstants& constants, uint32_t startAddress, CompileBudget& budget);
  ~Wavetable();
  Wavetable(const Wavetable&) = delete;
  Wavetable& operator=(const Wavetable&) = delete;

  const DeviceConstants& constants() const { return *constants_; }
  /// The budget the table charges; its cancellation ends the sizing and
  /// fixed allocation passes.
  CompileBudget& budget() const { return budget_; }
  /// The source line being evaluated: part of generated names and the line of
  /// generated waveforms.
  void setCurrentLine(uint32_t line) { currentLine_ = line; }
  uint32_t currentLine() const { return currentLine_; }
  /// Installs the reader of file waveforms. Without one, loading such a
  /// waveform fails with a WavetableException that says so.
  void setFileParser(FileParser parser) { fileParser_ = std::move(parser); }

  // Registration and look-up.

  /// "__" base "_" current line "_" running number; advances the number.
  std::string makeWaveformName(const std::string& base);
  /// Appends the waveform; the first registration of a name keeps the name.
  void registerWaveform(const WaveformPtr& waveform);
  /// An empty generated waveform named after the (declared wave variable's) name.
  WaveformPtr newGeneratedWaveform(const std::string& name);
  /// The name of a declared wave variable's empty generated waveform, charged
  /// as newGeneratedWaveform charges; its record is made when a look-up by
  /// name first asks for it, so that one replaced before any look-up (the
  /// declaration's initialiser) leaves no record.
  std::string declareWaveform(const std::string& variable);
  /// The most work `declareWaveform` charges for a variable of a name of
  /// `variable` bytes, whatever the line and the running number.
  static uint64_t declarationUnitsAtMost(size_t variable);
  /// A new generated waveform holding the signal, made by that call.
  WaveformPtr addGeneratedWaveform(Signal signal, const std::string& functionName, std::vector<Value> arguments);
  /// The first unmodified generated waveform made by that function from equal
  /// arguments (same kinds and values), or none; found by a hash of the
  /// function and its arguments. `foundAgainMissed`: the caller has just
  /// asked `foundAgain` of the same call and it found nothing, so it is not
  /// asked a second time.
  WaveformPtr findGeneratedWaveform(const std::string& functionName, const std::vector<Value>& arguments,
                                    bool foundAgainMissed = false) const;
  /// Waveforms compared by the look-ups of generated waveforms so far.
  uint64_t lookupComparisons() const { return comparisons_; }
  /// The waveform that `findGeneratedWaveform` of the call finds again
  /// without a search (the function's name keyed by ArgumentBits::textKey),
  /// without charging: an earlier look-up of the same call (the same
  /// arguments bit for bit) found it, and it is unmodified. Null otherwise.
  const RepeatedLookUps::Found* foundAgain(std::string_view functionName, uint64_t nameKey,
                                           const ArgumentBits* arguments, size_t count) const {
    return repeated_.find(functionName, nameKey, arguments, count);
  }
  /// The evaluation work of a call of that many arguments found again
  /// (besides its texts' bytes, `Found::textBytes` at workRates::textHash).
  static uint64_t foundAgainUnits(size_t arguments) {
    return workRates::callFoundAgain.unitsFor(1) + workRates::argumentsFoundAgain.unitsFor(arguments);
  }
  /// Counts what `foundAgain` found as the look-up would have counted it (its
  /// work is the caller's to charge): one call compared.
  void countFoundAgain() { ++comparisons_; }
  /// Marks a waveform whose samples changed after it was made: never found again.
  void markModified(Waveform& waveform) { waveform.modified = true; }
  /// Gives back the modified generated waveform registered at `position`
  /// (`waveform` checks it is the one meant), which the caller knows nothing
  /// can name any more: its record, samples, name and index entries go, and
  /// the budget holds their bytes no longer; its place stays, empty, so that
  /// later records keep theirs and their order. `neverCalledAgain`: an
  /// unmodified one, one of whose arguments names a waveform given back, so
  /// that no equal call can be made again. Kept (false) when anything else
  /// may still find it: another holder of its record, an equal call that
  /// found it, a wave index, a load, a name that the index of names gives
  /// another record, or a look-up by its arguments' cells whose counts it
  /// is part of.
  bool giveBack(size_t position, const Waveform* waveform, bool neverCalledAgain = false);
  /// Waveforms given back so far.
  uint64_t givenBack() const { return givenBack_; }
  /// A registered copy under a new name, made before one of its samples changes.
  WaveformPtr copyWaveform(const WaveformPtr& source);
  /// A text wave file; a second file of the same name marks both as clashing.
  WaveformPtr addCsvWaveform(const std::string& name, const std::string& path, WaveformKind kind);
  /// A wave file whose samples are already read.
  WaveformPtr addFileWaveform(const std::string& name, const Signal& signal, const std::string& path,
                              WaveformKind kind);
  /// A binary wave file registered as addFileWaveform does, its samples still
  /// in the file: they are read through the file reader when the waveform is
  /// first looked up by name, so that a file no program names costs nothing.
  WaveformPtr addUnreadFileWaveform(const std::string& name, const std::string& path);
  /// The waveform registered first under the name, or none. An unread binary
  /// wave file is read here, so that every user sees it as registered with
  /// its samples; a file that cannot be read fails with WavetableException and
  /// stays unread.
  WaveformPtr getWaveform(const std::string& name) const;
  /// The work `getWaveform` charges for a name of `size` bytes.
  static uint64_t nameLookupUnits(size_t size) { return workRates::textHash.unitsFor(size); }
  /// The waveform registered under the name, found as `getWaveform` finds it
  /// but without its charge, without reading a file and without making the
  /// record of a wave declared only (null then, as for no waveform).
  const Waveform* registeredWaveform(const std::string& name) const {
    auto found = nameIndex_.find(probeOf(name));
    return found == nameIndex_.end() ? nullptr : waveforms_[found->position].get();
  }
  /// `registeredWaveform`'s record, which a caller may hold and hand on.
  const WaveformPtr* registeredRecord(const std::string& name) const {
    auto found = nameIndex_.find(probeOf(name));
    return found == nameIndex_.end() ? nullptr : &waveforms_[found->position];
  }
  /// Charges what `findWaveform` charges for a name of `size` bytes that it
  /// finds registered, for a caller that holds the record already.
  void chargeFound(size_t size) const {
    budget_.spend(workRates::textHash, size);
    budget_.spend(nameLookupUnits(size), workRates::textHash.kind);
  }
  /// `registeredWaveform`, for a caller that writes its samples.
  Waveform* registeredWaveform(const std::string& name) {
    auto found = nameIndex_.find(probeOf(name));
    return found == nameIndex_.end() ? nullptr : waveforms_[found->position].get();
  }
  bool hasWaveform(const std::string& name) const;
  /// `hasWaveform`, then `getWaveform` when it has one, charged as both and
  /// at the same points, with a single look-up of the name: null (charged as
  /// `hasWaveform` alone) when none is registered under it.
  WaveformPtr findWaveform(const std::string& name) const;
  /// Fails with message 223 for an unknown name, 224 for a waveform that has
  /// neither a file nor a generating function.
  void checkWaveform(const std::string& name) const;
  /// The length without reading samples: a text file reports 0 until loaded.
  uint32_t getWaveformLength(const std::string& name) const;
  /// Gives a text-file waveform (or an unread binary one) its samples, once;
  /// other kinds are left alone.
  void loadSamples(const WaveformPtr& waveform);

  // The samples the compiler holds.

  /// Bytes the samples of the program's waveforms take now: those made for it
  /// (generated, copied, placeholders given samples) and the wave files read
  /// for it, text or binary (a file is read only when the program uses it).
  /// Samples given with a file at its registration do not count: a program
  /// may not use them.
  uint64_t sampleMemory() const { return sampleMemory_; }
  /// Asked before `samples` more samples (over all channels) are made: throws
  /// CompileLimitException with the compiler's memory text when they would
  /// take the samples of all waveforms of the compilation past the budget's
  /// limit. Every waveform function asks it with the length its arguments
  /// give, and a wave file reader may ask it with the length it finds before
  /// reading the samples.
  void requireSampleMemory(uint64_t samples) const;
  /// Gives a registered waveform all its samples and marker bytes, zeros
  /// where it has none yet (a placeholder, an element about to be read or
  /// written), asking for them first: every sample the compiler makes for a
  /// registered waveform after it was made comes through here.
  void makeSamples(Waveform& waveform);
  /// Gives a waveform `length` samples per channel, zeros after its own (the
  /// padding of a played waveform to the device's granularity and minimum
  /// length), asking for them first: they are held as the table's samples,
  /// until the table goes. Leaves the signal's length to the caller.
  void padSamples(Waveform& waveform, uint64_t length);

  /// Records the bytes a user of wave memory needs under its key (setWaveDIO:
  /// the DIO value), replacing the key's earlier figure, and tells whether all
  /// records together stay below the cache size.
  bool reserveWaveMemory(int64_t key, uint64_t size);

  /// Every waveform registered, in order; null at the places of those given back.
  const std::vector<WaveformPtr>& waveforms() const { return waveforms_; }

  // Passes over the used waveforms, in the order the compiler runs them.

  void setUsedWaveforms(std::vector<WaveformPtr> used) { used_ = std::move(used); }
  const std::vector<WaveformPtr>& usedWaveforms() const { return used_; }
  /// Calls the function once per used waveform as listed before the first call.
  void forEachWaveform(const std::function<void(const WaveformPtr&)>& function, Order order) const;
  /// An explicit index; message 240 when the waveform already has another one.
  void assignIndex(const WaveformPtr& waveform, int32_t index);
  /// Indices for the used waveforms without one, and placeholder fillers for
  /// the gaps below the largest index in use.
  void assignWaveIndexImplicit();
  /// The source line of the waveform that the last assignWaveIndexImplicit
  /// failed to give an index (-1 when it did not fail there, or none is known).
  int32_t indexFailureLine() const { return indexFailureLine_; }
  /// Pads every used waveform's length to the device granularity and minimum.
  void alignWaveformSizes();
  /// Sets the allocation size (memory size rounded up to 64 bytes) of each used
  /// waveform; message 238 for one not marked for load.
  void assignWaveformAllocationSizes();
  /// Places the used waveforms in wave memory: FIFO style, or fixed (mapped
  /// layout in list order, else behind a wave table header in index order).
  void allocate(bool fifo, bool mappedLayout);
  /// The waveform index of the loaded, non-empty used waveforms as compact JSON.
  std::string getJsonIndex() const;

  uint32_t nextAddress() const { return nextAddress_; }
  uint32_t dataStart() const { return dataStart_; }

 private:
  /// Hashes names a word at a time.
  struct NameHash {
    size_t operator()(const std::string& name) const;
  };
  /// A registered name's place in `waveforms_`, whose record keeps the name
  /// unchanged for the table's life, and (half) its hash: the index of names
  /// copies no name and grows without hashing one again.
  struct NamePlace {
    uint32_t position;
    uint32_t hash;
  };
  /// A name asked for, and its hash as a place keeps it.
  struct NameProbe {
    std::string_view name;
    uint32_t hash;
  };
  static NameProbe probeOf(std::string_view name);
  /// Hashes and compares places and probes by the names of the records.
  struct NamePlaces {
    using is_transparent = void;
    const std::vector<WaveformPtr>* waveforms;
    size_t operator()(const NamePlace& place) const { return place.hash; }
    size_t operator()(const NameProbe& probe) const { return probe.hash; }
    std::string_view name(const NamePlace& place) const { return (*waveforms)[place.position]->name; }
    bool operator()(const NamePlace& a, const NamePlace& b) const { return a.hash == b.hash && name(a) == name(b); }
    bool operator()(const NameProbe& a, const NamePlace& b) const { return a.hash == b.hash && a.name == name(b); }
    bool operator()(const NamePlace& a, const NameProbe& b) const { return (*this)(b, a); }
  };

  bool cancelled() const { return budget_.cancelled(); }
  /// Appends a waveform and enters its name unless the name is taken.
  void enter(const WaveformPtr& waveform) const;
  /// The waveform registered first under the name, making the record of a
  /// declared wave's name on its first look-up; null for none.
  const WaveformPtr* findPtr(const std::string& name) const;
  /// Holds what the declared waves' names take beyond the most held so far.
  void holdDeclaredNames() const;
  /// Bytes of a waveform's record (without its samples) charged while the table holds it.
  static uint64_t recordBytes(const Waveform& waveform);
  /// Reads a file waveform's samples through the file reader and counts them.
  void readFile(Waveform& waveform) const;
  /// Counts the samples that a waveform's signal holds now beyond `before`
  /// bytes, and fails when they take the total past the limit: samples read
  /// from a file are known only once read. A look-up that reads a file counts
  /// too, hence const.
  void holdSamples(const Signal& signal, uint64_t before = 0) const;
  void requireLoad(const Waveform& waveform) const;
  void allocateWaveforms(bool mappedLayout);
  void allocateWaveformsForFifo();

  const DeviceConstants* constants_;
  uint32_t nextAddress_;
  uint32_t dataStart_;
  uint32_t nameCounter_ = 0;
  /// Mutable: a look-up by name makes a declared wave's record (findPtr).
  mutable std::vector<WaveformPtr> waveforms_;
  std::vector<WaveformPtr> used_;
  /// Positions in `waveforms_` by name: open addressing, so that a program
  /// that declares a waveform in every iteration of a loop enters its names
  /// without a node each. The names are those of the records `waveforms_`
  /// holds, which keep them unchanged for the table's life.
  mutable boost::unordered_flat_set<NamePlace, NamePlaces, NamePlaces> nameIndex_{0, NamePlaces{&waveforms_},
                                                                                  NamePlaces{&waveforms_}};
  /// Declared waves' names whose records no look-up asked for yet, and the
  /// most bytes they took, which the budget holds.
  mutable DeclaredNames declared_;
  mutable uint64_t declaredHeld_ = 0;
  /// A generated waveform and its place in `waveforms_`, which holds its
  /// record for the table's life (the indices point at it without sharing
  /// it, so that entering a waveform in them and the table's going touch no
  /// count of holders) and orders the generated waveforms as they were
  /// registered.
  struct Generated {
    Waveform* waveform;
    size_t position;
  };
  /// Bytes held for an entry of an index of generated waveforms.
  static constexpr uint64_t entryBytes = 24;
  /// A generated waveform of a function in registration order: its record,
  /// or null for one given back unmodified, which indexing them by position
  /// charges for its arguments as it would have charged for it kept.
  struct Registered {
    Waveform* waveform;
    uint32_t position;
    uint32_t argumentsGivenBack;
  };
  /// The generated waveforms of one function, in registration order, and,
  /// once a look-up needed them, by the cell of each argument at its position
  /// (see `findGeneratedWaveform`).
  struct FunctionWaveforms {
    std::vector<Registered> all;
    bool indexed = false;
    KeyedChains<Generated> byPosition;
  };
  /// Bytes held for a cell of an argument's position besides its entries.
  static constexpr uint64_t positionBucketBytes = 64;
  /// Bytes held for a key of the second grid's index besides its entries.
  static constexpr uint64_t keyBucketBytes = 64;
  /// Enters a waveform by the cells of its arguments at their positions; charges the work and memory.
  void indexPositions(FunctionWaveforms& function, const Generated& entry) const;
  /// The generated waveforms by the key of their function and arguments on
  /// each of two grids of cells, in registration order: a look-up compares
  /// only calls whose keys agree. A call whose keys are the same on both
  /// grids is kept in the second grid's alone.
  mutable KeyedChains<Generated> generatedByKey_;
  mutable KeyedChains<Generated> generatedByOffsetKey_;
  mutable boost::unordered_flat_map<std::string, FunctionWaveforms, NameHash> generatedByFunction_;
  /// Waveforms compared while looking up generated waveforms.
  mutable uint64_t comparisons_ = 0;
  /// The calls found, to be found again without a search, and the bytes
  /// held for their slots.
  mutable RepeatedLookUps repeated_;
  mutable uint64_t repeatedHeld_ = 0;
  /// What `foundAgain` finds for the call's values; null when nothing.
  const RepeatedLookUps::Found* foundAgainOf(const std::string& functionName,
                                             const std::vector<Value>& arguments) const;
  /// Keeps the call's waveform found, to be found again.
  void noteFound(const std::string& functionName, const std::vector<Value>& arguments, const WaveformPtr& found) const;
  uint64_t givenBack_ = 0;
  std::map<int64_t, uint64_t> reservations_;
  CompileBudget& budget_;
  /// Where the table's holds go back to, kept alive by the table.
  std::shared_ptr<HeldAccount> account_;
  /// Bytes of samples and of records this table charged to the budget.
  mutable uint64_t sampleMemory_ = 0;
  mutable uint64_t recordMemory_ = 0;
  uint32_t currentLine_ = 0;
  WaveIndexAllocator indices_;
  int32_t indexFailureLine_ = -1;
  FileParser fileParser_;
};

}  // namespace vexal::awg
