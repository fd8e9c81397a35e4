// The SHA-1 digest of bytes handed in pieces, for the waveform cache's content keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace vexal::awg {

/// SHA-1 of the bytes handed to `add`, in any pieces. It is libcrypto's, loaded when the first
/// digest is made (so a process that keys no file loads no hashing library), or Boost's where
/// libcrypto cannot be loaded; both give the same digest.
class Sha1 {
 public:
  using Digest = std::array<uint8_t, 20>;

  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void add(const void* bytes, size_t count);
  /// The digest of all bytes added; the object is then spent.
  Digest finish();
  /// Whether this digest is libcrypto's (else Boost's).
  bool fromLibcrypto() const { return context_ != nullptr; }

  /// Whether libcrypto could be loaded (it is then loaded, if it was not yet).
  static bool libcryptoLoads();
  /// Makes the digests of the objects made afterwards Boost's even where libcrypto loads (for the
  /// tests, which compare both ways).
  static void forceBoostForTests(bool force);

 private:
  struct Boost;
  void* context_ = nullptr;  // libcrypto's EVP_MD_CTX, when its digest is used
  std::unique_ptr<Boost> boost_;
};

}  // namespace vexal::awg
