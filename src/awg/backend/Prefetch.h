// Waveform load placement: gives every play its load, places the loads and emits their instructions.
#pragma once

#include "awg/backend/AsmCommands.h"
#include "awg/backend/Cache.h"
#include "awg/backend/PlayConfig.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/support/CompileBudget.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vexal::awg {

class Waveform;
class Wavetable;

/// Decides where the program loads the waveforms it plays: works on the
/// program node tree, adds the root and one load per play, collects the used
/// waveforms, divides waveforms too large for their share of the cache,
/// preloads or hoists and merges the loads, simulates the cache, and finally
/// turns the placed nodes into prefetch, play and configuration instructions.
class Prefetch {
 public:
  /// Owned by the compilation's node arena (see AsmCommands::makeNode).
  using NodePtr = ProgramNode*;
  using WaveformPtr = std::shared_ptr<Waveform>;
  using MessageCallback = std::function<void(const std::string&)>;
  using Counter = std::function<int32_t()>;
  using LabelMaker = std::function<std::string(const std::string& prefix)>;

  /// `newRegister` gives fresh sequencer registers, `makeLabel` unique label
  /// names; the placement charges its work to the compilation's budget (the
  /// wavetable's) and asks its cancellation, and the samples it pads the
  /// played waveforms with are the wavetable's.
  Prefetch(const AWGCompilerConfig& config, const DeviceConstants& constants, AsmCommands& commands,
           Wavetable& wavetable, Counter newRegister, LabelMaker makeLabel, MessageCallback message);

  /// Makes the root (a load without waveform in the entry's node slot) with the
  /// program's first node as its next, and links every previous pointer.
  void buildTree(NodePtr first, Assembler& rootEntry);
  /// Attaches loads, computes the widths, aligns and divides the waveforms.
  void analyzeTree();
  /// The used waveforms of a core; std::out_of_range "invalid vector subscript" beyond the cores.
  const std::vector<WaveformPtr>& getUsedWaveforms(size_t core) const;
  /// Marks the waveforms that need cache pages of their own in FIFO play mode.
  void updateTree();
  /// Preloads or hoists the loads, moves loads before syncs, propagates the
  /// play configurations and simulates the cache. QVAWGCompilerException
  /// (message 48) on FENWYSG when the waveforms do not fit.
  void placeLoads();
  /// The placed tree on the stream (hexadecimal numbers; the stream stays so).
  void printTree(std::ostream& out, NodePtr node, int indent);
  /// The entry list with the generated instructions in front of their entries.
  AsmList generateAsm(AsmList entries);
  /// OR of the complemented output masks of every configuration word emitted.
  uint32_t getChannelMask() const;
  bool anyChannelFlagSet() const;

  NodePtr root() const { return root_; }
  int32_t maxWidth() const { return maxWidth_; }
  bool allFit() const { return allFit_; }
  bool samePlayConfig() const { return samePlayConfig_; }

 private:
  struct Emission;

  // tree passes (PrefetchTree.cpp)
  /// Gives every play its load and counts the widest point of the tree;
  /// collects the plays of waveforms on the way.
  void attachLoads(std::vector<ProgramNode*>& plays);
  void alignAndDivide(const std::vector<ProgramNode*>& plays);
  void addUsedWaveform(ProgramNode& node, bool markForLoad);
  NodePtr makeLoadFor(ProgramNode& node);
  bool sameLoad(const ProgramNode& a, const ProgramNode& b) const;
  /// Moves the plays of load `old` to `target` and takes `old` out of the
  /// tree; with `keepOld`, `old` stays unreleased (see ProgramNode::unlink).
  void mergeLoads(NodePtr old, NodePtr target, bool keepOld = false);
  NodePtr findNextPlay(NodePtr start, const WaveformPtr& waveform) const;
  uint32_t cacheDemand(const ProgramNode& node) const;
  /// A new node in the placement's own node memory.
  NodePtr makeNode(ProgramNodeType kind, int32_t asmId);
  uint32_t loadSize(const ProgramNode& load) const;
  /// The register a load or play holds its waveform's address in, to set.
  int32_t& registerOf(ProgramNode& node) const;
  int32_t registerIn(const ProgramNode& node) const;
  bool multiCore() const;
  bool cancelled() const;

  // placement (PrefetchPlacement.cpp)
  void preloadAll();
  void hoistLoads();
  void moveLoadsBeforeSyncs();

  // configurations, cache simulation and dump (PrefetchSimulation.cpp)
  /// Gives the nodes of the sequence from `start` on, and those inside them,
  /// their play configuration; returns the sequence's last node (none for none).
  NodePtr propagatePlayConfig(NodePtr start);
  void simulateCache(NodePtr start, const std::shared_ptr<Cache>& cache);
  NodePtr findLoadOfWaveform(const WaveformPtr& waveform) const;

  // instruction generation (PrefetchEmission.cpp)
  void emitChain(Emission& out, NodePtr node);
  void emitNode(Emission& out, NodePtr node);
  void emitLoad(Emission& out, ProgramNode& node);
  void emitPlay(Emission& out, ProgramNode& node);
  void emitTable(Emission& out, ProgramNode& node);
  void emitPlainLoad(Emission& out, ProgramNode& node);
  void emitWave(Emission& out, int32_t reg, uint32_t length, bool indexed);
  void emitWaveRegisterLength(Emission& out, int32_t reg, int32_t lengthRegister, bool indexed);
  void emitConfigWord(Emission& out, const PlayConfig& config, int32_t defaultRate);
  int32_t emitIndexedAddress(Emission& out, int32_t indexRegister, int32_t base, unsigned channels, bool toNewRegister);
  void emitSplitPlay(Emission& out, ProgramNode& node, ProgramNode& load);
  void emitPlayPiece(Emission& out, const std::string& label, int32_t reg, uint32_t length, uint32_t mask,
                     bool indexed);
  uint32_t clampFetchLength(uint32_t length) const;
  bool configChanged(const ProgramNode& play) const;
  bool syncNeeded() const;

  const AWGCompilerConfig& config_;
  const DeviceConstants& constants_;
  NodePtr root_ = nullptr;
  AsmCommands& commands_;
  Counter newRegister_;
  LabelMaker makeLabel_;
  std::shared_ptr<Cache> cache_;
  std::vector<std::vector<WaveformPtr>> usedWaveforms_;
  /// The waveforms in each core's list, so that a program of many waveforms
  /// does not search the list for each.
  std::vector<std::unordered_set<const Waveform*>> usedSets_;
  int32_t maxWidth_ = 1;
  /// Whether the tree may hold sync nodes that loads move in front of; known
  /// once the loads are attached.
  bool syncsPresent_ = true;
  bool allFit_ = false;
  PlayConfig firstPlayConfig_ = unknownPlayConfig();
  std::vector<PlayConfig> emittedConfigs_;
  NodePtr firstPlay_ = nullptr;
  bool samePlayConfig_ = false;
  MessageCallback message_;
  Wavetable& wavetable_;
  CompileBudget& budget_;
};

}  // namespace vexal::awg
