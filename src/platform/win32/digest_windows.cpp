// Windows only: the one-shot digests of openssl/evp.h through BCrypt.

#include <openssl/crypto.h>

#include <windows.h>

#include <bcrypt.h>

#include <cstring>

// Computes SHA-1 and SHA-256 in one call under the OpenSSL names. A caller gets a pointer to one
// of two static EVP_MD records, from a getter or by exact name, and passes it to EVP_Digest, which
// opens, feeds and closes a BCrypt hash for that call alone. The records live as long as the
// process, so callers have nothing to free.
struct EVP_MD {
  const wchar_t* algorithm;
  unsigned int size;
};

namespace {
EVP_MD gSha1{BCRYPT_SHA1_ALGORITHM, 20};
EVP_MD gSha256{BCRYPT_SHA256_ALGORITHM, 32};
}  // namespace

const EVP_MD* EVP_sha1() { return &gSha1; }
const EVP_MD* EVP_sha256() { return &gSha256; }

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX*, const char* name, const char*) {
  if (std::strcmp(name, "SHA1") == 0) return &gSha1;
  if (std::strcmp(name, "SHA256") == 0) return &gSha256;
  return nullptr;
}

int EVP_Digest(const void* data, size_t size, unsigned char* digest, unsigned int* length, const EVP_MD* type,
               ENGINE*) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (::BCryptOpenAlgorithmProvider(&algorithm, type->algorithm, nullptr, 0) != 0) return 0;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  ok = ok && ::BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0) == 0;
  ok = ok && ::BCryptFinishHash(hash, digest, type->size, 0) == 0;
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (ok && length != nullptr) *length = type->size;
  return ok ? 1 : 0;
}

int CRYPTO_memcmp(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  unsigned char difference = 0;
  // Differences are gathered over the full length with no early exit, so the time taken does not
  // tell where the first mismatch lies.
  for (size_t i = 0; i < size; ++i) difference |= static_cast<unsigned char>(x[i] ^ y[i]);
  return difference;
}
