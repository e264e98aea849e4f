#!/usr/bin/env python3
"""Tests of check_catalogues.py on a small tree of its own: it must refuse a sentence of the
code that a catalogue lacks, an entry left fuzzy, a slot lost or renamed, a stale entry and a
catalogue msgfmt refuses, and pass the tree as made."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parent / "check_catalogues.py"
CODE = 'const char* a = N_("cannot open {port}: {reason}.");\nconst char* b = N_("done");\n'
HEADER = 'msgid ""\nmsgstr ""\n"Content-Type: text/plain; charset=UTF-8\\n"\n\n'
ENTRIES = {"cannot open {port}: {reason}.": "не открывается {port}: {reason}.", "done": "готово"}

# (case, how the tree is changed: code appended, ru.po's text replaced (old, new)), what the
# check must say, or None where it must pass.
CASES = [
    ("the tree as made", "", None, None),
    ("a sentence without entry", 'N_("new sentence {x}");\n', None, "no translation of 'new sentence {x}'"),
    ("an entry left empty", "", ('msgstr "готово"', 'msgstr ""'), "no translation of 'done'"),
    ("an entry left fuzzy", "", ('msgid "done"', '#, fuzzy\nmsgid "done"'), "no translation of 'done'"),
    ("a slot lost", "", ("{reason}.\"\n\n", '."\n\n'), "the slots of"),
    ("a slot renamed", "", ("{port}: {reason}.\"\n\n", '{port}: {why}."\n\n'), "the slots of"),
    ("a stale entry", "", (HEADER, HEADER + 'msgid "gone"\nmsgstr "нет"\n\n'), "is no sentence"),
    ("a catalogue msgfmt refuses", "", (HEADER, HEADER + 'msgid "done"\nmsgstr "x"\n\n'), "msgfmt"),
]


def make_tree(top, code, change):
    (top / "tools" / "zarnflash").mkdir(parents=True)
    (top / "tools" / "zarnflash" / "a.cpp").write_text(CODE + code, encoding="utf-8")
    (top / "po").mkdir()
    for name in ("zh_CN.po", "zh_TW.po", "ru.po"):
        text = HEADER + "".join('msgid "%s"\nmsgstr "%s"\n\n' % e for e in ENTRIES.items())
        if change and name == "ru.po":
            assert change[0] in text, change
            text = text.replace(change[0], change[1], 1)
        (top / "po" / name).write_text(text, encoding="utf-8")


class CheckCataloguesTest(unittest.TestCase):
    def test_cases(self):
        for name, code, change, said in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                top = pathlib.Path(folder)
                make_tree(top, code, change)
                run = subprocess.run([sys.executable, str(CHECK), str(top)], capture_output=True,
                                     text=True)
                if said is None:
                    self.assertEqual(0, run.returncode, run.stdout + run.stderr)
                else:
                    self.assertEqual(1, run.returncode, run.stdout + run.stderr)
                    self.assertIn(said, run.stdout)


if __name__ == "__main__":
    unittest.main()
