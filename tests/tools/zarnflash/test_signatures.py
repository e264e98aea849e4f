"""Only the maker's images, in zarnflash against devsim on a pty: the table of tests/support/
signing.py run with the maker's key given at run time (--trusted-key) and built in
(zarnflash_keyed, built with the tests' own maker key), and an image from a pipe. A refused
image exits 9 with its sentence before any port is opened (devsim receives no byte); a
sent one names its signer in the JSON result and the audit log; `zarnflash info` agrees with
`ssh-keygen -Y verify` on every row that has a signature."""
import hashlib
import json
import os
import subprocess
import unittest

import signing
from flasher import HANG_GUARD, OK, SAMPLE, ZARNFLASH, FlasherTest, Run, zarnflash

ZARNFLASH_KEYED = os.environ.get("ZARNFLASH_KEYED", "")
TEST_MAKER_KEY = os.environ.get("ZARN_TEST_MAKER_KEY", "")
UNTRUSTED = 9


def keyed(*args):
    proc = subprocess.run([ZARNFLASH_KEYED, *args], capture_output=True, text=True,
                          timeout=HANG_GUARD)
    return Run(proc, proc.stdout, proc.stderr)


class SignatureTableTest(FlasherTest):
    def run_table(self, how):
        """how: "runtime" (zarnflash --trusted-key) or "built-in" (zarnflash_keyed)."""
        for (name, make, keys, extra, sent, said, ssh_says, _, _) in signing.CASES:
            if how == "built-in" and keys == "none":
                continue  # a build with a key always knows one
            with self.subTest(name, keys=how):
                self.tearDown()
                self.setUp()
                maker = signing.Maker(os.path.join(self.dir, "maker"),
                                      TEST_MAKER_KEY if how == "built-in" else None)
                image, signature = make(maker)
                program = keyed if how == "built-in" else zarnflash
                trust = ["--trusted-key", maker.public] if how == "runtime" and keys == "maker" \
                    else []
                source = ["--image", image] if image else []
                sha256 = hashlib.sha256(open(image or SAMPLE, "rb").read()).hexdigest()
                args = [a.replace("{sha256}", sha256) for a in extra]

                if ssh_says is not None:
                    info = program("info", "--json", image, *trust)
                    state = [e for e in info.events if e["event"] == "image"][0]["signature"]
                    self.assertEqual(ssh_says, maker.verifies(image, signature))
                    self.assertEqual(ssh_says, state["state"] == "good", info.stderr)

                d = self.device("a", "--verify", image or SAMPLE)
                log = os.path.join(self.dir, "audit.jsonl")
                run = program("flash", "--json", "--log", log, "--port", d.link, *source, *trust,
                              *args)
                if not sent:
                    self.assertEqual(UNTRUSTED, run.code, run.stdout + run.stderr)
                    error = run.of("error")[0]
                    self.assertEqual("untrusted-image", error["class"])
                    self.assertIn(said, error["message"])
                    self.assertEqual([], [s for s in d.stop() if s["rx"] != "0"], "bytes were sent")
                    self.assertFalse(os.path.exists(log) and open(log).read())
                    continue
                self.assertEqual(OK, run.code, run.stdout + run.stderr)
                self.assertEqual("1", d.transfer()["verified"], d.out)
                result = run.of("result")[0]
                with open(log) as f:
                    audit = json.loads(f.read().splitlines()[-1])
                self.assertEqual(result["signature"], audit["signature"])
                self.assertEqual(said, result["signature"]["state"])
                if said == "good":
                    self.assertEqual({"state": "good", "key": maker.fingerprint(),
                                      "comment": maker.comment(), "file": signature},
                                     result["signature"])
                if "--sha256" in args:
                    self.assertEqual(sha256, result["pin"])

    def test_the_table_with_the_maker_key_given(self):
        self.run_table("runtime")

    @unittest.skipUnless(ZARNFLASH_KEYED, "zarnflash_keyed is built where ssh-keygen is")
    def test_the_table_with_the_maker_key_built_in(self):
        self.run_table("built-in")

    def test_an_image_from_a_pipe_needs_its_signature_named(self):
        maker = signing.Maker(os.path.join(self.dir, "maker"))
        image = maker.image("piped.bin")
        signature = maker.sign(image)
        for name, named, code in (("named", ["--signature", signature], OK),
                                  ("not named", [], UNTRUSTED)):
            with self.subTest(name):
                d = self.device(name.replace(" ", "-"), "--verify", image)
                with open(image, "rb") as data:
                    proc = subprocess.run([ZARNFLASH, "flash", "--port", d.link, "--image",
                                           "/dev/stdin", "--trusted-key", maker.public, *named],
                                          stdin=data, capture_output=True, text=True,
                                          timeout=HANG_GUARD)
                self.assertEqual(code, proc.returncode, proc.stdout + proc.stderr)
                if code == OK:
                    self.assertIn("signature %s good, by key %s (zarn maker)"
                                  % (signature, maker.fingerprint()), proc.stdout)
                    self.assertEqual("1", d.transfer()["verified"], d.out)
                else:
                    self.assertIn("an image from a pipe needs one", proc.stderr)
                    self.assertEqual([], [s for s in d.stop() if s["rx"] != "0"])


if __name__ == "__main__":
    unittest.main()
