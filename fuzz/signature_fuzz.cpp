// Fuzzes the reading of OpenSSH signature files and public key lines, which come from whoever
// hands over an image: any input ends in a verdict, and one that gets as far as the verify
// holds a 32-byte key, a 64-byte signature and a hash the front ends know.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "signature/sshsig.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "signature: %s\n", what);
  std::abort();
}

// The key of the seeds' signatures (fuzz/corpus/signature), so that inputs near them reach the
// namespace, the key's match and the signed data.
const char kSeedKey[] =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINTwtBNnyTwVPah0+e5Jke7wFwcF3RZDriywJKTpGQCj maker one";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  sig::PublicKey key;
  std::string error;
  if (sig::ParsePublicKeyLine(text, &key, &error) && key.key.size() != sig::kEd25519KeyLength)
    Fail("a key line taken with a key of another length");

  static const std::vector<sig::PublicKey> trusted = [] {
    sig::PublicKey k;
    std::string e;
    if (!sig::ParsePublicKeyLine(kSeedKey, &k, &e)) Fail("the seed key does not parse");
    return std::vector<sig::PublicKey>{k};
  }();
  sig::SignatureCheck check(trusted, "zarn-image");
  const sig::Verdict verdict = check.Begin(&text, false);
  if (verdict != sig::Verdict::kPending) return 0;
  const sig::Signature& s = check.Found();
  if (s.key.size() != sig::kEd25519KeyLength || s.signature.size() != sig::kEd25519SignatureLength)
    Fail("a signature to verify with a key or signature of the wrong length");
  if (s.hashAlgorithm != "sha512" && s.hashAlgorithm != "sha256") Fail("an unknown hash to take");
  const sig::Bytes signed_ = check.DataToVerify(sig::Bytes(64, 0));
  if (signed_.size() < 6 || std::string(signed_.begin(), signed_.begin() + 6) != "SSHSIG")
    Fail("signed data without its preamble");
  return 0;
}
