"""The maker's key files as a configuration reads them (cmake/trusted_keys.cmake): a key made
by ssh-keygen is taken with its comment, and each line that is no ssh-ed25519 key stops the
configuration with the file, the line's number and what is wrong.

Usage: check_trusted_keys_test.py CMAKE"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 else "cmake"


def read_keys(*paths):
    return subprocess.run([CMAKE, "-DKEYS=" + ";".join(paths), "-P",
                           os.path.join(HERE, "read_keys.cmake")],
                          capture_output=True, text=True, timeout=60)


class TrustedKeysTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        key = os.path.join(self.dir.name, "maker")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "maker@zarn 2027",
                        "-f", key], check=True, timeout=60)
        with open(key + ".pub") as f:
            self.line = f.read().strip()
        self.blob = self.line.split()[1]

    def file(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_a_maker_key_is_taken_and_bad_lines_stop_the_configuration(self):
        rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== someone"
        # name, the file's text, what is said (None: the key is taken)
        cases = [
            ("ssh-keygen's line, a comment line and blank lines", "# ours\n\n%s\n\n" % self.line,
             None),
            ("an RSA key", rsa + "\n", "line 1: not an OpenSSH ssh-ed25519 public key line"),
            ("a key cut short", "# ours\nssh-ed25519 %s x\n" % self.blob[:40],
             "line 2: its key is 40 base64 characters, where an ssh-ed25519 key has 68"),
            ("a comment in quotes", 'ssh-ed25519 %s "x"\n' % self.blob,
             "the comment without quotes"),
            ("no key at all", "# nothing here\n", "holds no key"),
        ]
        for name, text, said in cases:
            with self.subTest(name):
                path = self.file("keys.pub", text)
                done = read_keys(path)
                if said is None:
                    self.assertEqual(0, done.returncode, done.stderr)
                    self.assertEqual("key: " + self.line, done.stderr.strip())
                else:
                    self.assertNotEqual(0, done.returncode)
                    self.assertIn("ZARN_TRUSTED_KEYS: " + path, done.stderr)
                    self.assertIn(said, " ".join(done.stderr.split()))

    def test_a_missing_file_is_said(self):
        done = read_keys(os.path.join(self.dir.name, "none.pub"))
        self.assertNotEqual(0, done.returncode)
        self.assertIn("none.pub is no file", done.stderr)


if __name__ == "__main__":
    unittest.main()
