"""What checking the maker's signature costs zarnflash on the largest image (16 MiB less 4096
bytes): `zarnflash info IMAGE --trusted-key KEY` (the image signed by ssh-keygen -Y sign) against
the same without a key, which reads and hashes the image alike but checks nothing; the
difference is the check (the signature file read and parsed, the image's SHA-512, Ed25519).
Wall time and the process's CPU, median of --runs runs each, after one run to warm the page cache.

usage: signature.py --zarnflash PATH [--runs N] [--bytes N]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "support"))
import signing  # noqa: E402

LARGEST_IMAGE = 16 * 1024 * 1024 - 4096


def measured(argv):
    """Wall and CPU seconds of one run, which must succeed."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), done.stderr))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zarnflash", required=True)
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--bytes", type=int, default=LARGEST_IMAGE)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="zarnbench-signature-") as folder:
        maker = signing.Maker(folder)
        image = maker.image("large.bin", args.bytes)
        maker.sign(image)
        plain = [args.zarnflash, "info", image]
        checked = plain + ["--trusted-key", maker.public]
        measured(checked)  # the image into the page cache
        rows = {}
        for name, argv in (("no key", plain), ("signature checked", checked)):
            runs = [measured(argv) for _ in range(args.runs)]
            rows[name] = (statistics.median(r[0] for r in runs),
                          statistics.median(r[1] for r in runs))
    print("| zarnflash info, %d bytes | wall median s | CPU median s |" % args.bytes)
    print("|---|---|---|")
    for name, (wall, cpu) in rows.items():
        print("| %s | %.3f | %.3f |" % (name, wall, cpu))
    wall = rows["signature checked"][0] - rows["no key"][0]
    cpu = rows["signature checked"][1] - rows["no key"][1]
    print("| the check itself | %.3f | %.3f |" % (wall, cpu))


if __name__ == "__main__":
    main()
