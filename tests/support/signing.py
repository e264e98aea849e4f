"""Only the maker's images, as one table of cases for every front end (zarnflash on Linux, the
Windows build under Wine, the page in Chromium): each row makes its image and signature with the
real ssh-keygen (keys made with `ssh-keygen -t ed25519 -N ''` in the row's folder, signatures with
`ssh-keygen -Y sign`), says whether the image must be sent or refused, and what `ssh-keygen -Y
verify` makes of the same files, which every front end's verdict must agree with."""
import os
import shutil
import subprocess

NAMESPACE = "zarn-image"
SSH_KEYGEN = shutil.which("ssh-keygen") or "/usr/bin/ssh-keygen"
IMAGE_LENGTH = 5000


def run(*args, stdin=None):
    return subprocess.run(args, stdin=stdin, capture_output=True, text=True, timeout=120)


class Maker:
    """A maker's key (made fresh in `folder`, or a copy of `key`, the build's test key) and an
    outsider's, and the files a row makes beside them."""

    def __init__(self, folder, key=None):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.key = os.path.join(folder, "maker_key")
        if key:
            shutil.copy(key, self.key)
            shutil.copy(key + ".pub", self.key + ".pub")
            os.chmod(self.key, 0o600)  # ssh-keygen takes no private key others may read
        else:
            self.make_key(self.key, "zarn maker")
        self.outsider = os.path.join(folder, "outsider_key")
        self.make_key(self.outsider, "someone else")
        self.allowed = os.path.join(folder, "allowed_signers")
        with open(self.key + ".pub") as f:
            blob = " ".join(f.read().split()[:2])
        with open(self.allowed, "w") as f:
            f.write('maker namespaces="%s" %s\n' % (NAMESPACE, blob))

    @staticmethod
    def make_key(path, comment):
        done = run(SSH_KEYGEN, "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path)
        assert done.returncode == 0, done.stderr

    @property
    def public(self):
        return self.key + ".pub"

    def comment(self):
        with open(self.public) as f:
            return f.read().split(None, 2)[2].strip()

    def fingerprint(self):
        """The maker key's fingerprint as ssh-keygen -l prints it."""
        return run(SSH_KEYGEN, "-l", "-f", self.public).stdout.split()[1]

    def image(self, name, length=IMAGE_LENGTH):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(bytes((i * 31 + 7) & 0xFF for i in range(length)))
        return path

    def sign(self, image, key=None, namespace=NAMESPACE, hashalg=None):
        """Signs as a maker does; returns the signature's path (image.sig)."""
        args = [SSH_KEYGEN, "-Y", "sign", "-f", key or self.key, "-n", namespace]
        if hashalg:
            args += ["-O", "hashalg=" + hashalg]
        done = run(*args, image)
        assert done.returncode == 0, done.stderr
        return image + ".sig"

    def verifies(self, image, signature):
        """What ssh-keygen -Y verify says of the files, against the maker's key alone."""
        with open(image, "rb") as data:
            done = run(SSH_KEYGEN, "-Y", "verify", "-f", self.allowed, "-I", "maker", "-n",
                       NAMESPACE, "-s", signature, stdin=data)
        return done.returncode == 0


def _good(m):
    image = m.image("good.bin")
    return image, m.sign(image)


def _good_sha256(m):
    image = m.image("good256.bin")
    return image, m.sign(image, hashalg="sha256")


def _wrong_key(m):
    image = m.image("outsider.bin")
    return image, m.sign(image, key=m.outsider)


def _changed_byte(m):
    image = m.image("changed.bin")
    signature = m.sign(image)
    with open(image, "r+b") as f:
        f.seek(IMAGE_LENGTH // 2)
        byte = f.read(1)
        f.seek(IMAGE_LENGTH // 2)
        f.write(bytes([byte[0] ^ 0x01]))
    return image, signature


def _other_namespace(m):
    image = m.image("namespace.bin")
    return image, m.sign(image, namespace="file")


def _rewritten(m, name, change):
    """A good signature whose file `change` (lines -> lines) rewrote."""
    image = m.image(name)
    signature = m.sign(image)
    with open(signature) as f:
        lines = f.read().splitlines()
    with open(signature, "w") as f:
        f.write("\n".join(change(lines)) + "\n")
    return image, signature


def _truncated(m):
    # The armor kept, the body cut after its first line.
    return _rewritten(m, "cut.bin", lambda lines: [lines[0], lines[1], lines[-1]])


def _garbled(m):
    return _rewritten(m, "garbled.bin", lambda lines: [lines[0], "#" * len(lines[1])] + lines[2:])


def _unsigned(m):
    return m.image("unsigned.bin"), None


def _built_in(m):
    return None, None


# name, make (maker -> image path or None for the built-in, signature or None), keys ("maker":
# the maker's key is known; "none": no key at all), extra arguments (zarnflash's; "{sha256}"
# stands for the image's own SHA-256), sent (True) or refused, what zarnflash says (the refusal's
# words, or its signature state), ssh-keygen's verdict (None: nothing to verify), a main row
# (run under Wine too), the page's part (None: no page row; "yes": a row as it is; "confirm" or
# "decline": the page asks about the unsigned image, and the user answers so).
CASES = [
    ("good signature", _good, "maker", [], True, "good", True, True, "yes"),
    ("good signature over sha256", _good_sha256, "maker", [], True, "good", True, False, "yes"),
    ("signed by another key", _wrong_key, "maker", [], False, "which is not one of the maker's",
     False, False, "yes"),
    ("image changed in one byte", _changed_byte, "maker", [], False, "does not match", False,
     True, "yes"),
    ("signed for another namespace", _other_namespace, "maker", [], False,
     'signs for "file", not for "zarn-image"', False, False, "yes"),
    ("truncated signature file", _truncated, "maker", [], False, "it is cut short", False, False,
     "yes"),
    ("garbled signature file", _garbled, "maker", [], False, "its body is no base64", False,
     False, "yes"),
    ("unsigned, maker's keys known", _unsigned, "maker", [], False, "has no signature", None,
     True, "decline"),
    ("unsigned, --allow-unsigned", _unsigned, "maker", ["--allow-unsigned"], True,
     "unsigned-allowed", None, True, "confirm"),
    ("unsigned, no key known", _unsigned, "none", [], True, "not-checked", None, False, "yes"),
    ("--sha256 matching", _good, "maker", ["--sha256", "{sha256}"], True, "good", True, False,
     None),
    ("--sha256 not matching", _good, "maker", ["--sha256", "0" * 64], False,
     "that --sha256 pins", True, False, None),
    ("the built-in image", _built_in, "maker", [], True, "built-in", None, False, "yes"),
    ("the built-in image, --sha256 not matching", _built_in, "maker", ["--sha256", "f" * 64],
     False, "that --sha256 pins", None, False, None),
]
