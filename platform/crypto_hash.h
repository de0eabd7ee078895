// What each platform's cryptographic library supplies to the digests (digests.cpp): MD5 and
// SHA-1, from OpenSSL's libcrypto on Linux and the system's CNG (bcrypt) on Windows.
#pragma once

#include <cstddef>

#include "platform/digests.h"

namespace tarnwick {

struct CryptoHash;

// A fresh MD5 or SHA-1, or null when the library cannot give one.
CryptoHash* startCryptoHash(DigestKind kind);

// False when the library fails.
bool updateCryptoHash(CryptoHash* hash, const unsigned char* bytes, std::size_t size);

// Writes the 16 or 20 bytes of the result. False when the library fails.
bool finishCryptoHash(CryptoHash* hash, unsigned char* result);

void freeCryptoHash(CryptoHash* hash);

}  // namespace tarnwick
