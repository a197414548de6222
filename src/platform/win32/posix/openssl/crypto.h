#pragma once

// Windows only: see openssl/evp.h.
#include <openssl/evp.h>

// Compares in a time that does not depend on where the bytes differ.
int CRYPTO_memcmp(const void* a, const void* b, size_t size);
