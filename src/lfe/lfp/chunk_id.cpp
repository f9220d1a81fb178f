#include "lfe/lfp/chunk_id.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace LFEIO {

namespace {

ChunkId IdFromDigest(const unsigned char* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  ChunkId id;
  std::memcpy(id.bytes.data(), "sha1-", 5);
  for (int i = 0; i < 20; ++i) {
    id.bytes[5 + 2 * i] = static_cast<unsigned char>(kHex[digest[i] >> 4]);
    id.bytes[6 + 2 * i] = static_cast<unsigned char>(kHex[digest[i] & 15]);
  }
  return id;
}

EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

// libcrypto loads its configuration once, on the first thread that asks for
// a digest, and that load leaves state in the thread's error queue which is
// not freed when two threads start hashing at once and the loading one ends.
// Loaded here, while the program starts on its main thread, a pool thread
// that ends holds none of it.
[[maybe_unused]] const bool kCryptoConfigured = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

// libcrypto fails only for want of memory here.
void Check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

}  // namespace

ChunkId ComputeSha1Id(const void* data, std::uint64_t size) {
  ChunkIdHasher hasher;
  hasher.Update(data, size);
  return hasher.Finish();
}

ChunkId ChunkIdFromText(std::string_view text) {
  ChunkId id;
  const std::size_t n = std::min<std::size_t>(text.size(), id.bytes.size() - 1);
  std::memcpy(id.bytes.data(), text.data(), n);
  return id;
}

std::string ChunkIdText(const ChunkId& id) {
  const auto end = std::find(id.bytes.begin(), id.bytes.end(), 0);
  return std::string(id.bytes.begin(), end);
}

ChunkIdHasher::ChunkIdHasher() : m_context(EVP_MD_CTX_new()) {
  if (m_context == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(Context(m_context), EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(Context(m_context));
    throw std::bad_alloc();
  }
}

ChunkIdHasher::~ChunkIdHasher() { EVP_MD_CTX_free(Context(m_context)); }

void ChunkIdHasher::Update(const void* data, std::uint64_t size) {
  // Pieces of at most 1 GiB keep every count within what size_t and the
  // digest's block counter take on any platform.
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::uint64_t piece = std::min<std::uint64_t>(size, std::uint64_t{1} << 30);
    Check(EVP_DigestUpdate(Context(m_context), bytes, static_cast<std::size_t>(piece)));
    bytes += piece;
    size -= piece;
  }
}

ChunkId ChunkIdHasher::Finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Check(EVP_DigestFinal_ex(Context(m_context), digest, &length));
  return IdFromDigest(digest);
}

}  // namespace LFEIO
