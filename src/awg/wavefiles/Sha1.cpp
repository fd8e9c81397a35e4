#include "awg/wavefiles/Sha1.h"

#include "foundation/Exceptions.h"

#include <boost/uuid/detail/sha1.hpp>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

namespace vexal::awg {
namespace {

/// The few EVP functions of libcrypto 3 the digest takes, found in it when it is first needed.
/// Its types stay opaque here: nothing of libcrypto is needed to build, only to run.
struct Libcrypto {
  void* (*newContext)();                               // EVP_MD_CTX_new
  void (*freeContext)(void*);                          // EVP_MD_CTX_free
  const void* (*sha1)();                               // EVP_sha1
  int (*init)(void*, const void*, void*);              // EVP_DigestInit_ex
  int (*update)(void*, const void*, size_t);           // EVP_DigestUpdate
  int (*final)(void*, unsigned char*, unsigned int*);  // EVP_DigestFinal_ex
};

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::optional<Libcrypto> load() {
  void* library = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::nullopt;
  Libcrypto crypto{};
  if (find(library, "EVP_MD_CTX_new", crypto.newContext) && find(library, "EVP_MD_CTX_free", crypto.freeContext) &&
      find(library, "EVP_sha1", crypto.sha1) && find(library, "EVP_DigestInit_ex", crypto.init) &&
      find(library, "EVP_DigestUpdate", crypto.update) && find(library, "EVP_DigestFinal_ex", crypto.final))
    return crypto;  // the library stays loaded for the process's life
  dlclose(library);
  return std::nullopt;
}

/// libcrypto's functions, loaded once by the first caller; none where it cannot be loaded.
const Libcrypto* libcrypto() {
  static const std::optional<Libcrypto> loaded = load();
  return loaded ? &*loaded : nullptr;
}

std::atomic<bool> boostForced{false};

[[noreturn]] void fail() {
  throw QVAWGCompilerException("The waveform cache could not compute a file's SHA-1 digest.");
}

}  // namespace

struct Sha1::Boost {
  boost::uuids::detail::sha1 sha;
};

Sha1::Sha1() {
  const Libcrypto* crypto = boostForced.load(std::memory_order_relaxed) ? nullptr : libcrypto();
  if (!crypto) {
    boost_ = std::make_unique<Boost>();
    return;
  }
  context_ = crypto->newContext();
  if (!context_) throw std::bad_alloc();
  if (crypto->init(context_, crypto->sha1(), nullptr) != 1) {
    crypto->freeContext(context_);
    fail();
  }
}

Sha1::~Sha1() {
  if (context_) libcrypto()->freeContext(context_);
}

void Sha1::add(const void* bytes, size_t count) {
  if (boost_) {
    boost_->sha.process_bytes(bytes, count);
    return;
  }
  // Updating an initialised context only fails on a broken library; a digest that skipped bytes
  // would find another file's entry, so that is thrown rather than passed over.
  if (libcrypto()->update(context_, bytes, count) != 1) fail();
}

Sha1::Digest Sha1::finish() {
  Digest digest{};
  if (boost_) {
    // Boost gives the five words of the digest; the digest is their bytes, big-endian.
    boost::uuids::detail::sha1::digest_type words;
    boost_->sha.get_digest(words);
    for (size_t k = 0; k < 5; ++k)
      for (size_t b = 0; b < 4; ++b) digest[4 * k + b] = static_cast<uint8_t>(words[k] >> (24 - 8 * b));
    return digest;
  }
  unsigned char bytes[64];  // EVP_MAX_MD_SIZE
  unsigned int length = 0;
  if (libcrypto()->final(context_, bytes, &length) != 1 || length != digest.size()) fail();
  std::copy(bytes, bytes + digest.size(), digest.begin());
  return digest;
}

bool Sha1::libcryptoLoads() { return libcrypto() != nullptr; }

void Sha1::forceBoostForTests(bool force) { boostForced.store(force, std::memory_order_relaxed); }

}  // namespace vexal::awg
