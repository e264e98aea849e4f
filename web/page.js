// The page's half of the updater: it moves bytes between the port and the update core (the
// WebAssembly module zarn_core.js) and shows what the core reports as the window shows it.
// Every rule of the protocol is the core's; this file only waits, reads, writes and draws.
'use strict';

const WRITE = 1, READ = 2, WAIT = 3, FINISH = 4;
// How long the wait for an answer sleeps between ticks of the core's clock.
const TICK_MS = 20;

const $ = (id) => document.getElementById(id);
let core = null;
let lang = 0x0409;
let image = null;        // {source, bytes, builtIn, checked (the signature's verdict, a promise)}
let port = null;
let reader = null;
let writer = null;
let input = [];          // bytes read and not yet given to the core
let gone = false;        // the port disconnected or a read failed
let wake = null;         // resolves the wait for input
let running = false;
let stopAsked = false;

const now = () => performance.now();
// A row of the window's table, its CR LF line breaks as the page's newlines.
const text = (row) => core.UTF16ToString(core._zw_text(lang, row)).replace(/\r\n/g, '\n');
// Marks one of the page's own sentences for the catalogues (xgettext --keyword=N_).
const N_ = (english) => english;
// One of the page's own sentences in the window's language, from the catalogues zarnflash
// uses too, its {name} slots filled after it is translated.
const say = (english, values = {}) =>
  core.ccall('zw_translate', 'string', ['number', 'string'], [lang, english])
    .replace(/\{(\w+)\}/g, (slot, name) => (name in values ? String(values[name]) : slot));
// The page's fixed words, by the element that shows them (the HTML leaves them out).
const PAGE_WORDS = [
  ['no-serial', N_('This page needs Web Serial, which Chrome, Edge and Opera have (on Windows, ' +
    'macOS, Linux and ChromeOS). Open it in one of them, or connect to a port shared over a ' +
    'WebSocket.')],
  ['connect', N_('Connect')],
  ['connect-ws', N_('Connect over WebSocket…')],
  ['open-image', N_('Open image…')],
  ['cancel', N_('Cancel')],
  ['result-ok', N_('OK')],
  ['bridge-label', N_('The URL of a serial port shared over a WebSocket (websockify in front ' +
    'of ser2net or socat):')],
  ['bridge-connect', N_('Connect')],
  ['bridge-cancel', N_('Cancel')],
  ['unsigned-question', N_('This image has no signature. Nothing shows that it comes from the ' +
    'maker: it may have been changed, or made by someone else, and a wrong image can leave the ' +
    'device unusable. Send it only if you know where it comes from.')],
  ['unsigned-send', N_('Send it anyway')],
  ['unsigned-cancel', N_('Do not send')],
];
// What the page says of an image's signature, under its SHA-256: one sentence a verdict, its
// slots filled from what the check found (the file, the signer, the namespace, the problem).
const SIGNATURE_WORDS = {
  'good': N_('Signature: good, by the maker\'s key {fingerprint}, from {file}.'),
  'good-named': N_('Signature: good, by the maker\'s key {fingerprint} ({comment}), from {file}.'),
  'built-in': N_('Signature: the image built into this page, which came with it from the maker.'),
  'not-checked': N_('Signature: not checked. This page carries no maker\'s key, so any image is ' +
    'sent as it is.'),
  'unsigned': N_('Signature: none. Nothing shows that this image is the maker\'s; Update asks ' +
    'before sending it. Open the image together with its .sig file to have it checked.'),
  'unsigned-allowed': N_('Signature: none. You chose to send it anyway.'),
  'garbled': N_('Signature: {file} is no signature this page can check ({problem}). This image ' +
    'will not be sent.'),
  'other-namespace': N_('Signature: {file} signs for "{nameSpace}", not for this device\'s ' +
    'images. This image will not be sent.'),
  'unknown-key': N_('Signature: {file} is by the key {fingerprint}, which is not one of the ' +
    'maker\'s. This image will not be sent.'),
  'bad': N_('Signature: {file} does not match this image: it was changed after it was signed, ' +
    'or the signature is another image\'s. This image will not be sent.'),
};
// Why a signature file is none, by the core's name for the problem.
const SIGNATURE_PROBLEMS = {
  'armor': N_('it lacks the BEGIN and END SSH SIGNATURE lines'),
  'base64': N_('its body is no base64'),
  'short': N_('it is cut short'),
  'not-sshsig': N_('it is no SSHSIG signature of version 1'),
  'key-type': N_('it is made with a key other than ssh-ed25519'),
  'hash': N_('its hash is neither sha512 nor sha256'),
  'trailing': N_('it has bytes after its last field'),
};

function wakeUp() {
  if (wake) { const w = wake; wake = null; w(); }
}
function waitInput(ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => { wake = null; resolve(); }, ms);
    wake = () => { clearTimeout(timer); resolve(); };
  });
}

// Moves up to `max` buffered bytes into the core's input buffer; returns how many.
function take(max) {
  const n = Math.min(max, input.length, core._zw_input_size());
  core.HEAPU8.set(input.slice(0, n), core._zw_input_buffer());
  input = input.slice(n);
  return n;
}

async function write(pointer, length) {
  if (gone || !writer) return false;
  try {
    await writer.write(core.HEAPU8.slice(pointer, pointer + length));
    return true;
  } catch (e) {
    return false;
  }
}

// Carries out the core's actions until it finishes; reports go to `onReport` as they come.
async function drive(action, onReport) {
  const reports = () => {
    while (core._zw_next_report()) onReport(core._zw_report_code(), core._zw_report_value());
  };
  while (action !== FINISH) {
    reports();
    if (action === WRITE) {
      const ok = await write(core._zw_write_data(), core._zw_write_length());
      action = core._zw_written(ok ? 1 : 0, now());
    } else if (action === READ) {
      await waitInput(0);
      if (core._zw_wait_ms()) await new Promise((r) => setTimeout(r, core._zw_wait_ms()));
      if (stopAsked) action = core._zw_stop(now());
      else if (gone && input.length === 0) action = core._zw_hangup(now());
      else action = core._zw_bytes(take(core._zw_reply_chunk()), now());
    } else if (action === WAIT) {
      if (input.length === 0 && !gone && !stopAsked) await waitInput(TICK_MS);
      if (stopAsked) action = core._zw_stop(now());
      else if (input.length) action = core._zw_bytes(take(input.length), now());
      else if (gone) action = core._zw_hangup(now());
      else action = core._zw_tick(now());
    }
  }
  reports();
}

// ---- the port ----------------------------------------------------------------------------
async function readLoop(p) {
  reader = p.readable.getReader();
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      for (const b of value) input.push(b);
      wakeUp();
    }
  } catch (e) {
    // A failed read: the device is gone.
  }
  if (p === port) portGone();
}

// The port in use is gone (its disconnect event, or a failed read): an update ends at once.
function portGone() {
  gone = true;
  wakeUp();
  if (!running) showDisconnected();
}

function showDisconnected() {
  $('status').textContent = text(4);
  $('update').disabled = true;
  port = null;
}

// The two ways to a port, chosen by the user: the browser's chooser (Web Serial), or the URL of
// a port shared over a WebSocket. Each resolves to a port of SerialPort's shape, or null when the
// user chose none; everything after the choice is the same for both.
function chooseSerialPort() {
  return navigator.serial.requestPort({ filters: ZARN_USB_FILTERS });
}

function isBridgeUrl(url) {
  return /^wss?:\/\/[^/\s]/i.test(url);
}

function chooseBridgePort() {
  const dialog = $('bridge');
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      const url = $('bridge-url').value.trim();
      if (dialog.returnValue !== 'connect' || !isBridgeUrl(url)) { resolve(null); return; }
      try {
        localStorage.setItem('zarn-bridge-url', url);
      } catch (e) {
        // storage off: the URL is asked for again next time
      }
      resolve(new WebSocketPort(url));
    }, { once: true });
    dialog.returnValue = '';
    $('bridge-error').textContent = '';
    dialog.showModal();
  });
}

// The bridge's URL as the dialog first shows it: the page's ?ws= parameter (a link a lab hands
// out), else the one last used. It only fills the field: connecting is always the user's press.
function bridgeUrlToOffer() {
  const given = new URLSearchParams(location.search).get('ws');
  if (given) return given;
  try {
    return localStorage.getItem('zarn-bridge-url') || '';
  } catch (e) {
    return '';
  }
}

// The dialog's Connect takes only a WebSocket URL; anything else is said and the dialog stays.
function checkBridgeUrl(e) {
  if (e.submitter && e.submitter.value !== 'connect') return;
  if (isBridgeUrl($('bridge-url').value.trim())) return;
  e.preventDefault();
  $('bridge-error').textContent = say(N_('A WebSocket URL starts with ws:// or wss://.'));
}

async function connect(choose) {
  if (running) return;
  $('update').disabled = true;  // until the new port has answered or not
  let chosen = null;
  try {
    chosen = await choose();
  } catch (e) {
    // the chooser was closed
  }
  if (!chosen) {
    $('update').disabled = !port;
    return;
  }
  if (port) {
    // A port closes only with its streams unlocked.
    const old = port;
    port = null;
    try {
      await reader.cancel();
      writer.releaseLock();
      await old.close();
    } catch (e) {
      // already gone
    }
  }
  port = chosen;
  gone = false;
  stopAsked = false;
  input = [];
  try {
    await port.open({ baudRate: core._zw_line_baud() });
  } catch (e) {
    showDisconnected();
    return;
  }
  const opened = port;
  port.addEventListener('disconnect', () => { if (opened === port) portGone(); });
  writer = port.writable.getWriter();
  readLoop(port);
  $('status').textContent = text(12);
  running = true;
  await drive(core._zw_probe_start(), () => {});
  running = false;
  if (gone) { showDisconnected(); return; }
  $('status').textContent = text(core._zw_probe_answered() ? 3 : 4);
  $('update').disabled = false;
  input = [];
}

// ---- the image ---------------------------------------------------------------------------
// Copies the image into the core. The buffer is asked for first: making room may grow the
// module's memory, which replaces HEAPU8.
function loadImage() {
  const at = core._zw_image_buffer(image.bytes.length);
  core.HEAPU8.set(image.bytes, at);
}

const hexOf = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

// `signature`: {name, bytes} of the .sig file opened with the image, or null. The image's
// check starts at once; Update waits for its verdict.
async function setImage(source, bytes, signature, builtIn) {
  image = { source, bytes, builtIn };
  delete $('image-signature').dataset.state;
  loadImage();
  image.checked = checkImage(image, signature);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  const version = core._zw_database_version();
  $('image-info').textContent = say(version < 0
    ? N_('{source}: {length} bytes, no database version, SHA-256 {sha256}')
    : N_('{source}: {length} bytes, database version {version}, SHA-256 {sha256}'),
  { source: builtIn ? say(N_('built-in')) : source, length: bytes.length, version,
    sha256: hexOf(digest) });
  showTrust(await image.checked);
}

// The chosen files: the image, and its signature when a .sig file was chosen with it.
async function openImage(files) {
  const list = Array.from(files);
  const sig = list.find((f) => /\.sig$/i.test(f.name) && list.length > 1);
  const file = list.find((f) => f !== sig);
  if (!file) return;
  const signature = sig ? { name: sig.name, bytes: new Uint8Array(await sig.arrayBuffer()) } : null;
  await setImage(file.name, new Uint8Array(await file.arrayBuffer()), signature, false);
}

// ---- the maker's signature ---------------------------------------------------------------
// The core reads the signature and decides by zarnflash's rules; the page brings the hash and
// the Ed25519 check (WebCrypto). Resolves to {state, file, fingerprint, comment, ...}.
async function checkImage(img, signature) {
  if (img.builtIn) return { state: 'built-in' };
  const found = { file: signature ? signature.name : '' };
  if (signature) {
    core.HEAPU8.set(signature.bytes, core._zw_signature_buffer(signature.bytes.length));
  }
  found.state = core.ccall('zw_signature_begin', 'string', ['number'], [signature ? 1 : 0]);
  if (found.state === 'pending') {
    const hash = core._zw_signature_hash_bits() === 512 ? 'SHA-512' : 'SHA-256';
    const digest = new Uint8Array(await crypto.subtle.digest(hash, img.bytes));
    core.HEAPU8.set(digest, core._zw_digest_buffer(digest.length));
    const at = core._zw_signed_data();
    const data = core.HEAPU8.slice(at, at + core._zw_signed_data_length());
    const keyAt = core._zw_signer_key(), sigAt = core._zw_signature_bytes();
    const key = await crypto.subtle.importKey('raw', core.HEAPU8.slice(keyAt, keyAt + 32),
      { name: 'Ed25519' }, false, ['verify']);
    let good = false;
    try {
      good = await crypto.subtle.verify({ name: 'Ed25519' }, key,
        core.HEAPU8.slice(sigAt, sigAt + 64), data);
    } catch (e) {
      // a signature WebCrypto cannot even read is no good one
    }
    found.state = core.ccall('zw_signature_finish', 'string', ['number'], [good ? 1 : 0]);
  }
  if (found.state === 'good' || found.state === 'unknown-key') {
    const at = core._zw_signature_key_blob();
    const blob = core.HEAPU8.slice(at, at + core._zw_signature_key_blob_length());
    const sha = new Uint8Array(await crypto.subtle.digest('SHA-256', blob));
    const shaAt = core._zw_digest_buffer(sha.length);
    core.HEAPU8.set(sha, shaAt);
    found.fingerprint = core.ccall('zw_fingerprint', 'string', ['number'], [shaAt]);
    found.comment = core.ccall('zw_signer_comment', 'string', [], []);
  }
  found.nameSpace = core.ccall('zw_signature_namespace', 'string', [], []);
  found.problem = core.ccall('zw_signature_problem', 'string', [], []);
  return found;
}

// The verdict's sentence in the reader's language.
function trustSentence(trust) {
  const words = trust.state === 'good' && trust.comment ? 'good-named' : trust.state;
  const problem = SIGNATURE_PROBLEMS[trust.problem];
  return say(SIGNATURE_WORDS[words],
    Object.assign({}, trust, { problem: problem ? say(problem) : trust.problem }));
}

function showTrust(trust) {
  const line = $('image-signature');
  line.dataset.state = trust.state;
  line.textContent = trustSentence(trust);
}

// Whether the image may go: a verdict that lets it, or the user's yes to sending an unsigned
// one. A refused image is said in the result box; nothing is sent.
async function imageMayGo() {
  const trust = await image.checked;
  if (['good', 'built-in', 'not-checked', 'unsigned-allowed'].includes(trust.state)) return true;
  if (trust.state === 'unsigned') {
    const dialog = $('unsigned');
    const answer = new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'send'),
        { once: true });
    });
    dialog.returnValue = '';
    dialog.showModal();
    if (!(await answer)) return false;
    trust.state = 'unsigned-allowed';
    showTrust(trust);
    return true;
  }
  $('result-title').textContent = say(N_('Not the maker\'s image'));
  $('result-text').textContent = `${trustSentence(trust)}\n` +
    say(N_('Nothing was sent: this image is not known to be the maker\'s.'));
  $('result').showModal();
  return false;
}

// ---- the update --------------------------------------------------------------------------
function showResult(row) {
  $('result-title').textContent = text(6);
  $('result-text').textContent = text(row);
  $('result').showModal();
}

// What the window does with a status report: bar, button, status line, version line, box.
function react(code, value) {
  const bar = core._zw_reaction_bar(code, value);
  if (bar >= 0) $('bar').value = Math.min(bar, 100);
  const status = core._zw_reaction_status_text(code);
  if (status >= 0) $('status').textContent = text(status);
  if (core._zw_reaction_rewrites_version(code))
    $('version').textContent = core.UTF16ToString(core._zw_version_line(value));
  if (core._zw_no_version_reply() && !$('warning').textContent)
    $('warning').textContent = core.UTF16ToString(core._zw_no_version_reply_warning(lang));
  const box = core._zw_reaction_box_text(code);
  if (box >= 0) showResult(box);
}

async function update() {
  if (running || !port) return;
  if (!(await imageMayGo())) return;
  loadImage();
  const refusal = core._zw_image_refusal();
  if (refusal) { react(refusal, 0); return; }
  running = true;
  stopAsked = false;
  input = [];
  $('update').disabled = true;
  $('connect').disabled = true;
  $('connect-ws').disabled = true;
  $('open-image').disabled = true;
  $('cancel').disabled = false;
  $('bar').value = 0;
  $('warning').textContent = '';
  $('status').textContent = text(16);
  await drive(core._zw_start(now()), react);
  running = false;
  $('cancel').disabled = true;
  $('connect').disabled = !('serial' in navigator);
  $('connect-ws').disabled = false;
  $('open-image').disabled = false;
  if (gone) showDisconnected(); else $('update').disabled = false;
}

// The core ends the update at its next wait, with the cancel as its last write when the
// transfer is under way.
function cancel() {
  if (!running || stopAsked) return;
  stopAsked = true;
  wakeUp();
}

// ---- start -------------------------------------------------------------------------------
async function start() {
  core = await ZarnCore();
  const tag = (navigator.languages && navigator.languages[0]) || navigator.language || 'en';
  lang = core.ccall('zw_language_of', 'number', ['string'], [tag]);
  document.documentElement.lang = tag;
  document.title = text(6);
  for (const [id, english] of PAGE_WORDS) $(id).textContent = say(english);
  $('open-image').title = say(N_('Choose the image with its .sig file'));
  // Which build this is, for a support person: quiet, at the foot.
  $('build').textContent = `Zarn Update ${ZARN_BUILD.version}` +
    (ZARN_BUILD.revision ? ` (${ZARN_BUILD.revision})` : '');
  $('update').textContent = text(2);
  $('status').textContent = text(12);
  const response = await fetch('builtin.bin');
  for (const line of ZARN_TRUSTED_KEYS) core.ccall('zw_trust_key', 'number', ['string'], [line]);
  core.ccall('zw_trust_namespace', null, ['string'], [ZARN_SIGNATURE_NAMESPACE]);
  await setImage('built-in', new Uint8Array(await response.arrayBuffer()), null, true);
  $('open-image').addEventListener('click', () => $('image-file').click());
  $('image-file').addEventListener('change', (e) => {
    if (e.target.files.length) openImage(e.target.files);
  });
  $('update').addEventListener('click', update);
  $('cancel').addEventListener('click', cancel);
  $('bridge-url').value = bridgeUrlToOffer();
  $('bridge-form').addEventListener('submit', checkBridgeUrl);
  $('connect-ws').addEventListener('click', () => connect(chooseBridgePort));
  window.addEventListener('beforeunload', (e) => {
    if (!running) return;
    e.preventDefault();
    e.returnValue = '';
  });
  if (!('serial' in navigator)) {
    $('no-serial').hidden = false;
    $('connect').disabled = true;
  } else {
    $('connect').addEventListener('click', () => connect(chooseSerialPort));
    navigator.serial.addEventListener('disconnect', (e) => {
      if (port && e.target === port) portGone();
    });
  }
  document.body.dataset.ready = '1';
}

start();
