// The check of an image's signature and pin, with libgcrypt's hashes and Ed25519.
#include "tools/zarnflash/image_signature.h"

#include <gcrypt.h>

#include <cctype>

#include "tools/zarnflash/host.h"

using i18n::Text;

namespace {

// A signature file is a few hundred bytes; anything far larger is no signature.
constexpr size_t kLargestSignatureFile = 64 * 1024;

// The function-local static runs gcry_check_version on the first call only; each libgcrypt use
// below calls this first.
void EnsureGcrypt() {
  // The library wants its version check before first use; it is cheap and idempotent.
  static const bool initialised = gcry_check_version(nullptr) != nullptr;
  (void)initialised;
}

sig::Bytes Digest(int algorithm, const uint8_t* data, size_t length) {
  EnsureGcrypt();
  // Sized from the algorithm: 32 bytes for SHA-256, 64 for SHA-512.
  sig::Bytes digest(gcry_md_get_algo_dlen(algorithm));
  gcry_md_hash_buffer(algorithm, digest.data(), data, length);
  return digest;
}

// Whether `signature` (R then S) is the Ed25519 signature of `message` by `key`.
bool VerifyEd25519(const sig::Bytes& key, const sig::Bytes& signature, const sig::Bytes& message) {
  EnsureGcrypt();
  gcry_sexp_t pub = nullptr, sigval = nullptr, data = nullptr;
  // The && chain stops at the first build that fails, leaving the later handles null and good
  // false; the signature's first 32 bytes are R, the next 32 S.
  bool good =
      !gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                       static_cast<int>(key.size()), key.data()) &&
      !gcry_sexp_build(&sigval, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                       32, signature.data() + 32) &&
      !gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                       static_cast<int>(message.size()), message.data());
  // Verification runs only when all three expressions were built; gcry_pk_verify returns 0 for a
  // valid signature.
  good = good && gcry_pk_verify(sigval, data, pub) == 0;
  // All three handles are released on every path, whichever builds succeeded.
  gcry_sexp_release(pub);
  gcry_sexp_release(sigval);
  gcry_sexp_release(data);
  return good;
}

std::string Lower(std::string text) {
  // Casting to unsigned char first keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int AddKeyLines(const std::string& text, const Text& from, std::vector<sig::PublicKey>* keys,
                Text* error) {
  size_t start = 0;
  // number counts every line, blank and comment ones too, so an error names the line as an editor
  // shows it.
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // When the last line has no newline, end is text.size() and start passes it, ending the loop;
    // a trailing newline adds no empty last line.
    start = end + 1;
    // A CRLF file reads like an LF one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    sig::PublicKey key;
    std::string why;
    // The first bad line stops the whole text, keys from earlier lines stay in *keys, and the
    // caller gets 0.
    if (!sig::ParsePublicKeyLine(line, &key, &why)) {
      *error = Text(N_("{source}, line {line}: {problem}"))
                   .With("source", from)
                   .With("line", std::to_string(number))
                   .With("problem", why);
      return 0;
    }
    keys->push_back(key);
  }
  // Text with no key line at all still gives 1; LoadTrustedKeys checks for that itself.
  return 1;
}

// Why a signature file is no signature, as the refusal says it.
Text ProblemText(const sig::SignatureCheck& check) {
  switch (check.Problem()) {
    case sig::ParseProblem::kArmor: return Text(N_("it lacks the BEGIN and END SSH SIGNATURE lines"));
    case sig::ParseProblem::kBase64: return Text(N_("its body is no base64"));
    case sig::ParseProblem::kShort: return Text(N_("it is cut short"));
    case sig::ParseProblem::kNotSshsig: return Text(N_("it is no SSHSIG signature of version 1"));
    case sig::ParseProblem::kKeyType:
      return Text(N_("it is made with a key of type {type}; only ssh-ed25519 keys are taken"))
          .With("type", check.KeyType());
    case sig::ParseProblem::kHash: return Text(N_("its hash is neither sha512 nor sha256"));
    case sig::ParseProblem::kTrailing: return Text(N_("it has bytes after its last field"));
    case sig::ParseProblem::kNone: break;
  }
  // kNone, or any value outside the switch, is called garbled.
  return Text(N_("it is garbled"));
}

}  // namespace

std::string KeyFingerprint(const sig::Bytes& blob) {
  // The SHA-256 of the key blob, in the form FingerprintText gives.
  return sig::FingerprintText(Digest(GCRY_MD_SHA256, blob.data(), blob.size()).data());
}

int LoadTrustedKeys(const std::vector<std::string>& files, std::vector<sig::PublicKey>* keys,
                    Text* error) {
  // kBuiltInKeyLines ends with a null; each entry is split into lines, so one may hold several
  // keys.
  for (const char* const* line = kBuiltInKeyLines; *line; ++line)
    if (!AddKeyLines(*line, Text(N_("a built-in key")), keys, error)) return 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> bytes;
    Text why;
    const Text source = Text(N_("--trusted-key {file}")).With("file", file);
    // Any outcome but kRead refuses the file; an empty reason is taken to mean too large.
    if (ReadWholeFile(file, kLargestSignatureFile, nullptr, &bytes, &why) != FileRead::kRead) {
      *error = Text(N_("{source}: {problem}"))
                   .With("source", source)
                   .With("problem", why.Empty() ? Text(N_("too large for a key file")) : why);
      return 0;
    }
    const size_t before = keys->size();
    if (!AddKeyLines(std::string(bytes.begin(), bytes.end()), source, keys, error)) return 0;
    // A file of only blank and comment lines is refused rather than adding nothing.
    if (keys->size() == before) {
      *error = Text(N_("--trusted-key {file} holds no key")).With("file", file);
      return 0;
    }
  }
  return 1;
}

bool ValidPin(const std::string& pin) {
  // 64 hex digits is the 32 bytes of a SHA-256; upper and lower case both pass, and CheckImage
  // lowers the pin before comparing.
  return pin.size() == 64 && pin.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

ExitCode CheckImage(Image* image, const TrustSettings& settings,
                    const std::vector<sig::PublicKey>& keys, Text* refusal) {
  ImageTrust& trust = image->trust;
  // The pin is checked before the built-in and no-key exemptions, so a pin binds the built-in
  // image too.
  if (!settings.pin.empty()) {
    const std::string sha256 = image->Sha256();
    if (sha256 != Lower(settings.pin)) {
      trust.state = "other-sha256";
      *refusal = Text(N_("{image} has SHA-256 {sha256}, not the {pin} that --sha256 pins: it is "
                         "not the image meant, and nothing was sent."))
                     .With("image", image->Name())
                     .With("sha256", sha256)
                     .With("pin", Lower(settings.pin));
      return kExitUntrusted;
    }
    // The computed digest is recorded, the same digest the pin matched once lowered.
    trust.pin = sha256;
  }
  // Neither case looks for a signature; --signature and --allow-unsigned change nothing here.
  if (image->builtIn || keys.empty()) {
    trust.state =
        sig::VerdictName(image->builtIn ? sig::Verdict::kBuiltIn : sig::Verdict::kNotChecked);
    return kExitOk;
  }

  // The signature: the one named, else the file beside the image when there is one.
  const std::string beside = image->source + ".sig";
  // --signature wins; otherwise IMAGE.sig when it exists; an empty path means no signature.
  const std::string path = !settings.signatureFile.empty() ? settings.signatureFile
                           : PathExists(beside)            ? beside
                                                           : "";
  std::string text;
  if (!path.empty()) {
    std::vector<uint8_t> bytes;
    Text why;
    const FileRead read = ReadWholeFile(path, kLargestSignatureFile, nullptr, &bytes, &why);
    // Only kFailed refuses here; any other outcome goes on with the bytes read.
    if (read == FileRead::kFailed) {
      trust.state = "unreadable-signature";
      *refusal = Text(N_("{problem}. Check the signature's path and that it is readable; nothing "
                         "was sent.")).With("problem", why);
      return kExitReadError;
    }
    // A file too large to be a signature is read as the garbage it is.
    text.assign(bytes.begin(), bytes.end());
  }
  sig::SignatureCheck check(keys, kSignatureNamespace);
  // A null text tells Begin there is no signature, so it can answer unsigned or unsigned-allowed;
  // kPending leaves the cryptographic check to this code, with the signer and hash Begin found.
  sig::Verdict verdict = check.Begin(path.empty() ? nullptr : &text, settings.allowUnsigned);
  if (verdict == sig::Verdict::kPending) {
    // A hash name other than "sha512" selects SHA-256.
    const bool sha512 = check.HashAlgorithm() == "sha512";
    const sig::Bytes digest =
        Digest(sha512 ? GCRY_MD_SHA512 : GCRY_MD_SHA256, image->bytes.data(), image->bytes.size());
    // The image is hashed, DataToVerify wraps that digest in the message the signer signed, and
    // Finish turns the Ed25519 result into the final verdict.
    verdict = check.Finish(VerifyEd25519(check.Signer().key, check.Found().signature,
                                         check.DataToVerify(digest)));
  }
  // Set before the switch so refused verdicts are recorded as well.
  trust.state = sig::VerdictName(verdict);
  const Text what = image->Name();
  switch (verdict) {
    case sig::Verdict::kGood:
      // Only a good verdict fills these fields, which Signer and AddImageTrust read.
      trust.signatureFile = path;
      trust.keyFingerprint = KeyFingerprint(check.Signer().blob);
      trust.keyComment = check.Signer().comment;
      return kExitOk;
    case sig::Verdict::kUnsignedAllowed:
      return kExitOk;
    // No signature file was found and --allow-unsigned was not given.
    case sig::Verdict::kUnsigned:
      *refusal = Text(N_("{image} has no signature (no {beside} beside it, no --signature): it is "
                         "not known to be the maker's image, and nothing was sent. Name its "
                         "signature with --signature (an image from a pipe needs one), or send "
                         "it unsigned with --allow-unsigned."))
                     .With("image", what)
                     .With("beside", beside);
      break;
    case sig::Verdict::kGarbled:
      *refusal = Text(N_("{signature} is no signature zarnflash can check ({problem}): {image} is "
                         "not known to be the maker's image, and nothing was sent."))
                     .With("signature", path)
                     .With("problem", ProblemText(check))
                     .With("image", what);
      break;
    case sig::Verdict::kOtherNamespace:
      *refusal = Text(N_("{signature} signs for \"{found}\", not for \"{namespace}\" (this "
                         "system's images): {image} is not known to be the maker's image, and "
                         "nothing was sent."))
                     .With("signature", path)
                     .With("found", check.Found().nameSpace)
                     .With("namespace", kSignatureNamespace)
                     .With("image", what);
      break;
    case sig::Verdict::kUnknownKey:
      *refusal = Text(N_("{signature} is signed by key {key}, which is not one of the maker's: "
                         "{image} is not known to be the maker's image, and nothing was sent. A "
                         "lab's own key is added with --trusted-key."))
                     .With("signature", path)
                     .With("key", KeyFingerprint(check.Found().keyBlob))
                     .With("image", what);
      break;
    // Every other refused verdict, a failed Ed25519 check among them, gets the mismatch sentence.
    default:
      *refusal = Text(N_("{signature} does not match {image} (changed since it was signed, or the "
                         "signature of another image): it is not the maker's image, and nothing "
                         "was sent."))
                     .With("signature", path)
                     .With("image", what);
      break;
  }
  // Each refusal breaks out to here; only kGood and kUnsignedAllowed return kExitOk.
  return kExitUntrusted;
}
