// OpenSSH signatures of an image, as `ssh-keygen -Y sign -f key -n NAMESPACE image` writes
// them beside it (image.sig), and the maker's public keys as `.pub` lines. Pure byte
// handling, for zarnflash and the page alike: no hashing and no Ed25519 here (each front end
// brings its own, libgcrypt or WebCrypto); only the armor, base64, the signature's fields,
// the data the maker's key signed and a key's fingerprint as OpenSSH prints it.
//
// Only ssh-ed25519 keys are taken, and only the hashes ssh-keygen writes (sha512, sha256).
// SignatureCheck is the one decision every front end runs: the signature file (or its
// absence) in, the hash to take of the image and the bytes to verify out, a verdict at the
// end. Nothing throws; a file that does not parse is a verdict like any other.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sig {

using Bytes = std::vector<uint8_t>;

// Decodes standard base64 (padding optional, no other characters); 0 on anything else.
int Base64Decode(const std::string& text, Bytes* out);
// Standard base64 without its '=' padding, as fingerprints are printed.
std::string Base64Unpadded(const uint8_t* data, size_t length);

constexpr size_t kEd25519KeyLength = 32;
constexpr size_t kEd25519SignatureLength = 64;

struct PublicKey {
  Bytes blob;          // "ssh-ed25519" and the key, as SSH encodes them (the fingerprint's input)
  Bytes key;           // the 32-byte Ed25519 key
  std::string comment; // the .pub line's comment (the maker's name for the key), may be empty
};
// One `.pub` line: "ssh-ed25519 BASE64 [comment]". 0 and a reason in *error otherwise.
int ParsePublicKeyLine(const std::string& line, PublicKey* key, std::string* error);
// "SHA256:" and the unpadded base64 of a key blob's SHA-256, as ssh-keygen -l prints it.
std::string FingerprintText(const uint8_t sha256[32]);

// What an SSH signature file holds.
struct Signature {
  Bytes keyBlob;        // the signer's public key, as SSH encodes it
  Bytes key;            // its 32 Ed25519 bytes
  std::string nameSpace;
  std::string hashAlgorithm;  // "sha512" or "sha256"
  Bytes signature;      // 64 Ed25519 bytes
};

// Why a signature file is no signature this system takes.
enum class ParseProblem {
  kNone,
  kArmor,        // no BEGIN/END SSH SIGNATURE lines around it
  kBase64,       // its body is no base64
  kShort,        // its fields end before they should (a cut file)
  kNotSshsig,    // no SSHSIG preamble, or a version other than 1
  kKeyType,      // a key other than ssh-ed25519 (keyType says which)
  kHash,         // a hash other than sha512 or sha256
  kTrailing,     // bytes after the last field
};
// Parses an armored signature file. kNone and *out filled, or the first problem found;
// *keyType gets the key type named when it is not ssh-ed25519.
ParseProblem ParseSignatureFile(const std::string& text, Signature* out, std::string* keyType);
// A problem's name ("short"), for JSON and for a front end that words it in its own texts.
const char* ParseProblemName(ParseProblem problem);

// The bytes the signer's key signed: "SSHSIG", the namespace, the reserved field, the hash's
// name and the image's digest by that hash.
Bytes SignedData(const Signature& s, const Bytes& digest);

// The verdict on an image, in the order a check reaches them.
enum class Verdict {
  kNotChecked,        // no key to check against: taken as it is
  kBuiltIn,           // the image built into the program: part of what the maker signed
  kUnsigned,          // keys, but no signature: refused unless the user allows it
  kUnsignedAllowed,   // the same, sent because the user said so
  kGarbled,           // the signature file parses to no signature (problem says why)
  kOtherNamespace,    // signed for another purpose than this system's images
  kUnknownKey,        // signed by a key that is not trusted
  kPending,           // waiting for the front end's hash and verify (not a verdict)
  kBad,               // the signature does not match the image
  kGood,              // a trusted key signed this image
};
// Whether a verdict lets the image be sent.
bool Sendable(Verdict v);
// The verdict's word in JSON, the audit log and the journal: "good", "bad", "unsigned", ...
const char* VerdictName(Verdict v);

// One image's check. Begin takes what was found; while it answers kPending the front end
// digests the image with HashAlgorithm(), hands the digest to DataToVerify, verifies
// Signature() by Signer().key over those bytes with Ed25519, and gives the answer to Finish.
class SignatureCheck {
public:
  SignatureCheck(const std::vector<PublicKey>& trusted, const std::string& nameSpace)
      : m_trusted(trusted), m_nameSpace(nameSpace) {}

  // `signatureFile` is the file's text, or null when there is none.
  Verdict Begin(const std::string* signatureFile, bool allowUnsigned);
  const std::string& HashAlgorithm() const { return m_signature.hashAlgorithm; }
  Bytes DataToVerify(const Bytes& digest) const { return SignedData(m_signature, digest); }
  const Signature& Found() const { return m_signature; }
  // The trusted key that matches the signature's (valid from kPending on).
  const PublicKey& Signer() const { return m_trusted[m_signer]; }
  Verdict Finish(bool verified) { return m_verdict = verified ? Verdict::kGood : Verdict::kBad; }

  Verdict Result() const { return m_verdict; }
  ParseProblem Problem() const { return m_problem; }
  const std::string& KeyType() const { return m_keyType; }
  const std::string& ExpectedNamespace() const { return m_nameSpace; }

private:
  std::vector<PublicKey> m_trusted;
  std::string m_nameSpace;
  Signature m_signature;
  size_t m_signer = 0;
  Verdict m_verdict = Verdict::kPending;
  ParseProblem m_problem = ParseProblem::kNone;
  std::string m_keyType;
};

}  // namespace sig
