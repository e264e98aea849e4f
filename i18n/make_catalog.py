#!/usr/bin/env python3
"""Compiles the catalogues of po/ into the table i18n/catalog.cpp looks sentences up in.

Usage: make_catalog.py OUTPUT.cpp zh_CN.po zh_TW.po ru.po
Each catalogue gives its column, in that order; a row per English sentence (msgid) of any of
them, sorted by its bytes as strcmp orders them. An entry marked fuzzy or left empty is no
translation: the program shows the English there."""
import sys


def unquote(text):
    """The value of one C string literal of a .po file, quotes included."""
    text = text.strip()
    assert text.startswith('"') and text.endswith('"'), text
    out, i, body = [], 0, text[1:-1]
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}
    while i < len(body):
        if body[i] == "\\":
            out.append(escapes[body[i + 1]])
            i += 2
        else:
            out.append(body[i])
            i += 1
    return "".join(out)


def entries(path):
    """{msgid: msgstr} of a .po file, without its header, fuzzy and untranslated entries."""
    found, entry, field, fuzzy = {}, {}, None, False

    def close():
        nonlocal entry, fuzzy
        if entry.get("msgid") and entry.get("msgstr") and not fuzzy:
            found[entry["msgid"]] = entry["msgstr"]
        entry, fuzzy = {}, False

    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                close()
                field = None
            elif line.startswith("#,") and "fuzzy" in line:
                fuzzy = True
            elif line.startswith("#"):
                continue
            elif line.startswith('"'):
                entry[field] += unquote(line)
            else:
                field, _, value = line.partition(" ")
                entry[field] = unquote(value)
    close()
    return found


def literal(text):
    if text is None:
        return "nullptr"
    return '"' + (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                  .replace("\t", "\\t").replace("\r", "\\r")) + '"'


def main():
    output, catalogues = sys.argv[1], [entries(p) for p in sys.argv[2:]]
    english = sorted(set().union(*catalogues), key=lambda s: s.encode("utf-8"))
    rows = "\n".join("    {%s, {%s}}," % (literal(e), ", ".join(literal(c.get(e)) for c in catalogues))
                     for e in english)
    text = ("// Made by i18n/make_catalog.py from %s at build time.\n"
            '#include "i18n/catalog_table.h"\n\n'
            "namespace i18n {\n\n"
            "const CatalogRow kCatalogRows[] = {\n%s\n};\n"
            "const size_t kCatalogSize = sizeof kCatalogRows / sizeof kCatalogRows[0];\n\n"
            "}  // namespace i18n\n" % (" ".join(p.split("/")[-1] for p in sys.argv[2:]), rows))
    if not english:
        text = text.replace("{\n\n}", "{{nullptr, {}}}").replace(
            "sizeof kCatalogRows / sizeof kCatalogRows[0]", "0")
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
