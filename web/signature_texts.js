// The page's words about an image's signature, in one place to be translated: English for now.
// Each verdict's line goes under the image's SHA-256; `s` is what the check found (file, the
// signer's fingerprint and comment, the namespace signed for, why a file is no signature).
'use strict';

const SIGNATURE_TEXTS = {
  verdicts: {
    'good': (s) => `Signature: good, by the maker's key ${s.fingerprint}` +
      (s.comment ? ` (${s.comment})` : '') + `, from ${s.file}.`,
    'built-in': () => 'Signature: the image built into this page, which came with it from the ' +
      'maker.',
    'not-checked': () => 'Signature: not checked. This page carries no maker\'s key, so any ' +
      'image is sent as it is.',
    'unsigned': () => 'Signature: none. Nothing shows that this image is the maker\'s; Update ' +
      'asks before sending it. Open the image together with its .sig file to have it checked.',
    'unsigned-allowed': () => 'Signature: none. You chose to send it anyway.',
    'garbled': (s) => `Signature: ${s.file} is no signature this page can check ` +
      `(${SIGNATURE_TEXTS.problems[s.problem] || s.problem}). This image will not be sent.`,
    'other-namespace': (s) => `Signature: ${s.file} signs for "${s.nameSpace}", not for ` +
      `this device's images. This image will not be sent.`,
    'unknown-key': (s) => `Signature: ${s.file} is by the key ${s.fingerprint}, which is not ` +
      'one of the maker\'s. This image will not be sent.',
    'bad': (s) => `Signature: ${s.file} does not match this image: it was changed after it was ` +
      'signed, or the signature is another image\'s. This image will not be sent.',
  },
  problems: {
    'armor': 'it lacks the BEGIN and END SSH SIGNATURE lines',
    'base64': 'its body is not base64',
    'short': 'it is cut short',
    'not-sshsig': 'it is no SSH signature of version 1',
    'key-type': 'it is made with a key other than ssh-ed25519',
    'hash': 'its hash is neither SHA-512 nor SHA-256',
    'trailing': 'it has bytes after its end',
  },
  // The result box of an Update that a refused image ended before anything was sent.
  refusedTitle: 'Not the maker\'s image',
  refused: 'Nothing was sent: this image is not known to be the maker\'s.',
  // The question before an unsigned image is sent, where the page knows the maker's keys.
  unsignedQuestion: 'This image has no signature. Nothing shows that it comes from the maker: ' +
    'it may have been changed, or made by someone else, and a wrong image can leave the device ' +
    'unusable. Send it only if you know where it comes from.',
  sendAnyway: 'Send it anyway',
  dontSend: 'Do not send',
};
