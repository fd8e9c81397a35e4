// The SHA-1 digest of bytes handed in pieces, for the waveform cache's content keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vexal::awg {

/// SHA-1 (FIPS 180-4) of the bytes handed to `add`, in any pieces. It takes the processor's SHA
/// instructions where it has them, found once, and otherwise computes the rounds itself; both give
/// the same digest. It needs no library: a process that keys no file loads nothing for it.
class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  Sha1();
  void add(const void* bytes, size_t count);
  /// The digest of all bytes added; the object is then spent.
  Digest finish();

  /// Whether `add` takes the processor's SHA instructions.
  static bool usesShaInstructions();
  /// The digest computed by the rounds written out, whatever the processor has (for the tests,
  /// which compare both ways).
  static Digest portable(const void* bytes, size_t count);

 private:
  explicit Sha1(bool instructions);
  void compress(const uint8_t* blocks, size_t count);

  std::array<uint32_t, 5> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingBytes_ = 0;
  uint64_t totalBytes_ = 0;
  bool instructions_;
};

}  // namespace vexal::awg
