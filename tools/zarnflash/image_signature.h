// Only the maker's images: before any port is opened, an image is checked against the maker's
// keys (built into the program by the build, and any --trusted-key) through its OpenSSH
// signature (IMAGE.sig beside it, or --signature), and against the SHA-256 --sha256 pins.
// With no key at all nothing is signed to check, and the image goes as it is ("not-checked").
// The built-in image is part of the signed program: trusted as it is. The signature's bytes
// are read by signature/sshsig.*; the hashes and the Ed25519 check are libgcrypt's.
#pragma once
#include <string>
#include <vector>

#include "i18n/text.h"
#include "signature/sshsig.h"
#include "tools/zarnflash/exit_codes.h"
#include "tools/zarnflash/image.h"

struct TrustSettings {
  std::vector<std::string> keyFiles;  // --trusted-key: a lab's keys beside the built-in ones
  std::string signatureFile;          // --signature; else IMAGE.sig beside the image
  bool allowUnsigned = false;         // --allow-unsigned: an image without signature may go
  std::string pin;                    // --sha256, as given; "" pins nothing
};

// The keys and the namespace the build put in (trusted_keys.cpp, made from
// ZARN_TRUSTED_KEYS and ZARN_SIGNATURE_NAMESPACE): each program links its own.
extern const char* const kBuiltInKeyLines[];  // .pub lines, ending with a null
extern const char kSignatureNamespace[];

// The keys a check trusts: the built-in ones, then those of the files (one key a line; empty
// lines and '#' comments skipped). 0 with a sentence in *error when a file cannot be read or
// holds a line that is no ssh-ed25519 key.
int LoadTrustedKeys(const std::vector<std::string>& files, std::vector<sig::PublicKey>* keys,
                    i18n::Text* error);

// Whether --sha256's text is a SHA-256 (64 hex digits, either case).
bool ValidPin(const std::string& pin);

// Checks the image; fills image->trust with what was found, refused or not. kExitOk when it
// may be sent; else kExitUntrusted (or kExitReadError, for a signature file that exists and
// cannot be read) with the sentence to say in *refusal.
ExitCode CheckImage(Image* image, const TrustSettings& settings,
                    const std::vector<sig::PublicKey>& keys, i18n::Text* refusal);

// "SHA256:...": a key's fingerprint as ssh-keygen -l prints it.
std::string KeyFingerprint(const sig::Bytes& blob);
