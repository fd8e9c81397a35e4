// What a compilation's memory besides the samples of its waveforms is held for.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal::awg {

/// What memory besides the samples of waveforms is held for. The messages
/// and the texts of program entries are held piece by piece as they are kept
/// and all go back when the next compilation starts. All else is held by
/// what holds the memory and goes back when it lets the memory go: an arena
/// holds each block it takes until it gives it back (Arena::chargeTo: the
/// flow graph, the program nodes, the variables, the syntax tree), a list of program entries
/// each buffer it allocates until it gives it back (HeldListAllocator), a
/// wavetable its records and the entries of its indices until it goes, a
/// kept text until its last value, a user function's record until its scope goes.
enum class Holding : uint8_t {
  messages,        ///< the compilation's messages
  texts,           ///< label names, message texts and comments of the program's entries
  flowGraph,       ///< the blocks of the flow graph's memory: its elements, links, texts and states
  waveforms,       ///< the records of waveforms (names, arguments) and their index entries, without their samples
  programEntries,  ///< the buffers of the lists of program entries
  keptTexts,       ///< the long texts that values keep (see CompileBudget::keepText)
  programNodes,    ///< the blocks of a compilation's node arena: the program nodes of its entries
  variables,       ///< the blocks of the scopes' memory: their variables
  syntaxTree,  ///< the blocks of the syntax tree's arena: its nodes, their child lists (argument lists among them) and
               ///< texts
  callArguments,  ///< the values of the long argument lists of the calls being evaluated
  functions,      ///< the records of user functions: their names, parameters, index entries and definition scopes
};
constexpr size_t holdingCount = 11;

}  // namespace vexal::awg
