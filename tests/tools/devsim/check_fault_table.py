#!/usr/bin/env python3
"""Checks that the fault table in docs/devsim.md is the one devsim prints (`devsim --faults
markdown`), and that `devsim --faults json` lists the same faults in the same order.

Usage: check_fault_table.py DEVSIM DOC [--write]
With --write the table in DOC is replaced by what devsim prints (after a change to the table):
    python3 tests/tools/devsim/check_fault_table.py build/native/tools/devsim/devsim docs/devsim.md --write
"""
import json
import subprocess
import sys

BEGIN = "<!-- the fault table: devsim --faults markdown -->\n"
END = "<!-- end of the fault table -->\n"
WRITE = "python3 tests/tools/devsim/check_fault_table.py build/native/tools/devsim/devsim docs/devsim.md --write"


def printed(devsim, form):
    return subprocess.run([devsim, "--faults", form], check=True, capture_output=True,
                          text=True, timeout=60).stdout


def main(argv):
    if len(argv) not in (3, 4) or (len(argv) == 4 and argv[3] != "--write"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    devsim, doc = argv[1], argv[2]
    table = printed(devsim, "markdown")
    with open(doc) as f:
        text = f.read()
    if BEGIN not in text or END not in text:
        print(f"{doc}: no table between {BEGIN.strip()} and {END.strip()}", file=sys.stderr)
        return 1
    head, rest = text.split(BEGIN, 1)
    current, tail = rest.split(END, 1)
    if len(argv) == 4:
        with open(doc, "w") as f:
            f.write(head + BEGIN + table + END + tail)
        print(f"{doc}: fault table written")
        return 0
    failed = False
    if current != table:
        print(f"{doc}'s fault table is not what devsim prints; write it again with\n    {WRITE}",
              file=sys.stderr)
        failed = True
    names = [row["name"] for row in json.loads(printed(devsim, "json"))]
    rows = [line.split("|")[1].strip() for line in table.splitlines()[2:]]
    if names != rows:
        print(f"--faults json lists {names}, the markdown table {rows}", file=sys.stderr)
        failed = True
    if not failed:
        print(f"{doc}'s fault table is devsim's: {len(rows)} faults")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
