#pragma once

// Windows only: the one-shot digests the server takes from OpenSSL on other
// platforms (EVP_Digest with SHA-1 or SHA-256), carried out by Windows'
// own BCrypt in platform/win32.
#include <cstddef>

#define EVP_MAX_MD_SIZE 64

struct EVP_MD;
struct ENGINE;
using OSSL_LIB_CTX = void;

const EVP_MD* EVP_sha1();
const EVP_MD* EVP_sha256();
EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* context, const char* name, const char* properties);
int EVP_Digest(const void* data, size_t size, unsigned char* digest, unsigned int* length, const EVP_MD* type,
               ENGINE* engine);
