#!/usr/bin/env python3
"""Checks the catalogues against the programs: every one passes msgfmt --check, holds a
translation of every sentence the programs mark with N_ (po/extract.py lists them) and of no
other, and keeps every {slot} of its English, no more and no fewer.

Usage: check_catalogues.py SOURCE_DIR [PO_DIR]"""
import pathlib
import re
import subprocess
import sys
import tempfile

TOP = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(TOP / "po"))
sys.path.insert(0, str(TOP / "i18n"))
import extract  # noqa: E402
from make_catalog import entries  # noqa: E402

CATALOGUES = ["zh_CN.po", "zh_TW.po", "ru.po"]
SLOT = re.compile(r"\{(\w+)\}")


def template_ids(top):
    """The English sentences of the template, by xgettext and the catalogues' own parser."""
    # Read as a catalogue whose every entry says "x": the parser keeps translated ones only.
    pot = extract.template(top).replace('msgstr ""\n', 'msgstr "x"\n')
    with tempfile.NamedTemporaryFile("w", suffix=".pot", encoding="utf-8") as f:
        f.write(pot)
        f.flush()
        return set(entries(f.name))


def problems(top, po_dir):
    found = []
    wanted = template_ids(top)
    if not wanted:
        found.append("the programs mark no sentence: is N_ still the marker?")
    for name in CATALOGUES:
        path = po_dir / name
        check = subprocess.run(["msgfmt", "--check", "-o", "/dev/null", str(path)],
                               capture_output=True, text=True)
        if check.returncode != 0:
            found.append("%s: msgfmt --check: %s" % (name, check.stderr.strip()))
            continue
        have = entries(str(path))
        found += ["%s: no translation of %r" % (name, m) for m in sorted(wanted - set(have))]
        found += ["%s: %r is no sentence of the programs" % (name, m)
                  for m in sorted(set(have) - wanted)]
        for english, said in sorted(have.items()):
            if sorted(SLOT.findall(english)) != sorted(SLOT.findall(said)):
                found.append("%s: the slots of %r differ in %r" % (name, english, said))
    return found


if __name__ == "__main__":
    top = pathlib.Path(sys.argv[1]).resolve()
    po_dir = pathlib.Path(sys.argv[2]).resolve() if len(sys.argv) > 2 else top / "po"
    found = problems(top, po_dir)
    for p in found:
        print(p)
    print("%d problems" % len(found))
    sys.exit(1 if found else 0)
