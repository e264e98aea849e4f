// OpenSSH signature files and public key lines, read byte by byte: see sshsig.h.
#include "signature/sshsig.h"

#include <cstring>

namespace sig {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kKeyType[] = "ssh-ed25519";
const char kBegin[] = "-----BEGIN SSH SIGNATURE-----";
const char kEnd[] = "-----END SSH SIGNATURE-----";
// Written raw, with no length in front: the file's first 6 bytes are matched against it as they
// stand, and SignedData starts with the same 6 bytes.
const uint8_t kPreamble[6] = {'S', 'S', 'H', 'S', 'I', 'G'};

int Sextet(char c) {
  const char* at = std::strchr(kAlphabet, c);
  // strchr also finds the string's closing NUL, so a 0 character is ruled out by hand; otherwise
  // the result is the position in kAlphabet, 0 to 63.
  return c && at ? static_cast<int>(at - kAlphabet) : -1;
}

// SSH's wire fields: a big-endian 32-bit length, then that many bytes.
class Reader {
public:
  // Holds a reference, not a copy, so the bytes must outlive the Reader; m_at only grows and never
  // passes their size.
  explicit Reader(const Bytes& b) : m_bytes(b) {}
  int Fixed(size_t n, Bytes* out) {
    // The test compares against what is left, so a length field larger than the rest fails here
    // before any bytes are copied.
    if (m_bytes.size() - m_at < n) return 0;
    out->assign(m_bytes.begin() + m_at, m_bytes.begin() + m_at + n);
    m_at += n;
    return 1;
  }
  int Uint32(uint32_t* v) {
    Bytes b;
    if (!Fixed(4, &b)) return 0;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 1;
  }
  // A 4-byte big-endian length, then that many bytes; for example 00 00 00 0B followed by 11 bytes
  // of name.
  int String(Bytes* out) {
    uint32_t n = 0;
    return Uint32(&n) && Fixed(n, out);
  }
  bool AtEnd() const { return m_at == m_bytes.size(); }

private:
  const Bytes& m_bytes;
  size_t m_at = 0;
};

void PutString(Bytes* out, const uint8_t* data, size_t n) {
  // The length goes out as four bytes, most significant first: n = 6 gives 00 00 00 06, then the
  // data.
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(n >> shift));
  out->insert(out->end(), data, data + n);
}
void PutString(Bytes* out, const std::string& s) {
  PutString(out, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// An Ed25519 key blob: its type name, then its 32 bytes, and nothing after. 0 with the type
// named in *type when it is another key type, 0 with *type empty when it does not parse.
int ReadKeyBlob(const Bytes& blob, Bytes* key, std::string* type) {
  Reader r(blob);
  Bytes name;
  type->clear();
  if (!r.String(&name)) return 0;
  if (Text(name) != kKeyType) {
    *type = Text(name);
    return 0;
  }
  // Succeeds only with the expected name, a key of exactly kEd25519KeyLength bytes, and nothing
  // left in the blob.
  return r.String(key) && key->size() == kEd25519KeyLength && r.AtEnd();
}

}  // namespace

int Base64Decode(const std::string& text, Bytes* out) {
  out->clear();
  size_t end = text.size();
  while (end > 0 && text[end - 1] == '=' && text.size() - end < 2) --end;
  // A single leftover character holds 6 bits, too few for a byte. Two or three leftover characters
  // yield one or two bytes, and their spare low bits are dropped.
  if (end % 4 == 1) return 0;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < end; ++i) {
    const int v = Sextet(text[i]);
    if (v < 0) return 0;
    bits = bits << 6 | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      // Emits a byte as soon as 8 bits are held. For "TWE", 18 bits give two bytes and leave 2
      // bits unused. Empty text decodes to no bytes and returns 1.
      out->push_back(static_cast<uint8_t>(bits >> held));
    }
  }
  return 1;
}

std::string Base64Unpadded(const uint8_t* data, size_t length) {
  std::string text;
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < length; ++i) {
    bits = bits << 8 | data[i];
    held += 8;
    while (held >= 6) {
      held -= 6;
      text += kAlphabet[(bits >> held) & 63];
    }
  }
  // Leftover bits are padded with zeros on the right. For 32 bytes, 256 bits make 42 full
  // characters and 4 bits remain, giving 43 characters and no '='.
  if (held) text += kAlphabet[(bits << (6 - held)) & 63];
  return text;
}

int ParsePublicKeyLine(const std::string& line, PublicKey* key, std::string* error) {
  std::string rest = line;
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  const size_t space = rest.find(' ');
  const std::string type = rest.substr(0, space);
  if (type != kKeyType) {
    *error = type.empty() ? "an empty line, where an ssh-ed25519 public key was expected"
                          : "a key of type " + type + ", where only ssh-ed25519 keys are taken";
    return 0;
  }
  // The key, then whatever follows it as its comment.
  const size_t end = space == std::string::npos ? space : rest.find(' ', space + 1);
  std::string encoded;
  // With no space, the text stays empty; it then decodes to an empty blob, which ReadKeyBlob
  // rejects.
  if (space != std::string::npos)
    encoded = rest.substr(space + 1, end == std::string::npos ? end : end - space - 1);
  std::string blobType;
  if (!Base64Decode(encoded, &key->blob) || !ReadKeyBlob(key->blob, &key->key, &blobType)) {
    *error = "its key is no ssh-ed25519 key in base64";
    return 0;
  }
  // Everything after the second space, spaces included, becomes the comment.
  key->comment = end == std::string::npos ? "" : rest.substr(end + 1);
  return 1;
}

std::string FingerprintText(const uint8_t sha256[32]) {
  return "SHA256:" + Base64Unpadded(sha256, 32);
}

ParseProblem ParseSignatureFile(const std::string& text, Signature* out, std::string* keyType) {
  keyType->clear();
  // Uses the first BEGIN and the first END found; an END found before the BEGIN counts as bad
  // armor.
  const size_t begin = text.find(kBegin);
  const size_t end = text.find(kEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin)
    return ParseProblem::kArmor;
  std::string body;
  // Only CR and LF are dropped; any other character between the markers, a space included, makes
  // the base64 fail.
  for (size_t i = begin + std::strlen(kBegin); i < end; ++i)
    if (text[i] != '\n' && text[i] != '\r') body += text[i];
  Bytes blob;
  if (!Base64Decode(body, &blob)) return ParseProblem::kBase64;

  Reader r(blob);
  Bytes preamble, keyBlob, nameSpace, reserved, hash, sigBlob;
  uint32_t version = 0;
  // The order is fixed: preamble, version 1, key blob, namespace, reserved, hash name, signature
  // blob, then the end of the data. On failure, fields of *out already read stay filled.
  if (!r.Fixed(sizeof kPreamble, &preamble)) return ParseProblem::kShort;
  if (std::memcmp(preamble.data(), kPreamble, sizeof kPreamble)) return ParseProblem::kNotSshsig;
  if (!r.Uint32(&version)) return ParseProblem::kShort;
  if (version != 1) return ParseProblem::kNotSshsig;
  if (!r.String(&keyBlob) || !r.String(&nameSpace) || !r.String(&reserved) || !r.String(&hash) ||
      !r.String(&sigBlob))
    return ParseProblem::kShort;
  if (!r.AtEnd()) return ParseProblem::kTrailing;
  // ReadKeyBlob names the type only when the blob parsed that far, so an empty *keyType means the
  // blob was cut short.
  if (!ReadKeyBlob(keyBlob, &out->key, keyType))
    return keyType->empty() ? ParseProblem::kShort : ParseProblem::kKeyType;
  out->hashAlgorithm = Text(hash);
  if (out->hashAlgorithm != "sha512" && out->hashAlgorithm != "sha256") return ParseProblem::kHash;

  // The signature itself: its type, which must be the key's, and 64 bytes.
  Reader s(sigBlob);
  Bytes sigType;
  if (!s.String(&sigType)) return ParseProblem::kShort;
  if (Text(sigType) != kKeyType) {
    *keyType = Text(sigType);
    return ParseProblem::kKeyType;
  }
  if (!s.String(&out->signature) || out->signature.size() != kEd25519SignatureLength)
    return ParseProblem::kShort;
  if (!s.AtEnd()) return ParseProblem::kTrailing;
  // Stored only once every check has passed; Begin matches this blob against the trusted keys.
  out->keyBlob = keyBlob;
  out->nameSpace = Text(nameSpace);
  return ParseProblem::kNone;
}

const char* ParseProblemName(ParseProblem problem) {
  switch (problem) {
    case ParseProblem::kNone: return "none";
    case ParseProblem::kArmor: return "armor";
    case ParseProblem::kBase64: return "base64";
    case ParseProblem::kShort: return "short";
    case ParseProblem::kNotSshsig: return "not-sshsig";
    case ParseProblem::kKeyType: return "key-type";
    case ParseProblem::kHash: return "hash";
    case ParseProblem::kTrailing: return "trailing";
  }
  // Reached only for a value outside the enum.
  return "garbled";
}

Bytes SignedData(const Signature& s, const Bytes& digest) {
  // Unlike the file, this holds no version, key or signature; it is the preamble, namespace, empty
  // reserved field, hash name and the caller's digest, each but the preamble with a length in
  // front.
  Bytes data(kPreamble, kPreamble + sizeof kPreamble);
  PutString(&data, s.nameSpace);
  PutString(&data, std::string());  // the reserved field, empty
  PutString(&data, s.hashAlgorithm);
  PutString(&data, digest.data(), digest.size());
  return data;
}

bool Sendable(Verdict v) {
  // kPending is not sendable, so a check that has matched a key must finish before sending is
  // allowed.
  return v == Verdict::kNotChecked || v == Verdict::kBuiltIn || v == Verdict::kUnsignedAllowed ||
         v == Verdict::kGood;
}

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kNotChecked: return "not-checked";
    case Verdict::kBuiltIn: return "built-in";
    case Verdict::kUnsigned: return "unsigned";
    case Verdict::kUnsignedAllowed: return "unsigned-allowed";
    case Verdict::kGarbled: return "garbled";
    case Verdict::kOtherNamespace: return "other-namespace";
    case Verdict::kUnknownKey: return "unknown-key";
    case Verdict::kPending: return "pending";
    case Verdict::kBad: return "bad";
    case Verdict::kGood: return "good";
  }
  // Any value outside the enum reads as "bad".
  return "bad";
}

Verdict SignatureCheck::Begin(const std::string* signatureFile, bool allowUnsigned) {
  m_problem = ParseProblem::kNone;
  // With no trusted keys nothing is read, not even a garbled file; every return also stores the
  // verdict in m_verdict.
  if (m_trusted.empty()) return m_verdict = Verdict::kNotChecked;
  if (!signatureFile)
    return m_verdict = allowUnsigned ? Verdict::kUnsignedAllowed : Verdict::kUnsigned;
  m_problem = ParseSignatureFile(*signatureFile, &m_signature, &m_keyType);
  if (m_problem != ParseProblem::kNone) return m_verdict = Verdict::kGarbled;
  if (m_signature.nameSpace != m_nameSpace) return m_verdict = Verdict::kOtherNamespace;
  // Compares whole key blobs byte for byte. On a match m_signer is that key's index; otherwise it
  // ends equal to the number of trusted keys. kPending means the signature itself is still
  // unchecked.
  for (m_signer = 0; m_signer < m_trusted.size(); ++m_signer)
    if (m_trusted[m_signer].blob == m_signature.keyBlob) return m_verdict = Verdict::kPending;
  return m_verdict = Verdict::kUnknownKey;
}

}  // namespace sig
