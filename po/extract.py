#!/usr/bin/env python3
"""Lists every sentence the programs show people, as a gettext template (.pot) on stdout.

Usage: extract.py [SOURCE_DIR]
The sentences are the literals marked N_("...") in zarnflash, the rooms it is built from and
the web page's scripts (devsim stays English, and the window keeps its own table in ui/). A
translator refreshes a catalogue from it with: extract.py > /tmp/zarn.pot && msgmerge --update
po/ru.po /tmp/zarn.pot"""
import pathlib
import subprocess
import sys

# The folders whose code speaks to people through the catalogues.
CXX_FOLDERS = ["i18n", "framework", "link", "flash", "discovery", "ui", "app", "tools/zarnflash"]
JS_FOLDERS = ["web"]


def sources(top, folders, suffixes):
    return sorted(str(p.relative_to(top)) for folder in folders
                  for p in (top / folder).rglob("*") if p.suffix in suffixes and p.is_file())


def template(top):
    """The template's text: one entry per sentence, with where it is used (xgettext reads each
    file in the language its suffix names)."""
    files = sources(top, CXX_FOLDERS, {".cpp", ".h"}) + sources(top, JS_FOLDERS, {".js"})
    return subprocess.run(["xgettext", "--from-code=UTF-8", "--keyword=N_",
                           "--flag=N_:1:no-c-format", "--sort-by-file", "--package-name=zarn",
                           "-o", "-"] + files,
                          cwd=top, capture_output=True, text=True, check=True).stdout


if __name__ == "__main__":
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    sys.stdout.write(template(top.resolve()))
