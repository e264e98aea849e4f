#!/usr/bin/env python3
"""Writes zarnflash's bash completion from the program's own --help (and each subcommand's),
so that the completion offers exactly the subcommands and options the program takes.

    make_completion.py PROGRAM OUTPUT
"""
import os
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S+)(?: (\S+))?")  # "  -q,--quiet" or "  --log TEXT ..."


def help_of(program, *args):
    # Read in English, whatever language the machine that builds it speaks: the sections are
    # found by their English titles.
    env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANGUAGE"}
    return subprocess.run([program, *args, "--help"], check=True, capture_output=True,
                          text=True, env=dict(env, LC_ALL="C.UTF-8")).stdout


def section(text, title):
    """The lines of the section `title` ("Options:") up to the next blank line."""
    lines = text.splitlines()
    start = lines.index(title) + 1
    end = next((i for i in range(start, len(lines)) if not lines[i].strip()), len(lines))
    return lines[start:end]


def options(text):
    """(names, takes_value, wants_file) for each option of one help."""
    found = []
    for line in section(text, "Options:"):
        m = OPTION.match(line)
        if not m:
            continue  # the continuation of a long description
        names = m.group(1).split(",")
        takes_value = bool(m.group(2))
        found.append((names, takes_value, takes_value and "FILE" in line))
    return found


def main():
    program, output = sys.argv[1], sys.argv[2]
    top = help_of(program)
    subcommands = [line.split()[0] for line in section(top, "Subcommands:")]
    sets = {"": options(top)}
    for sub in subcommands:
        sets[sub] = options(help_of(program, sub))
    every = [o for opts in sets.values() for o in opts]
    valued = sorted({n for names, v, _ in every if v for n in names})
    files = sorted({n for names, v, f in every if f for n in names})
    ports = [n for n in valued if n == "--port"]
    others = [n for n in valued if n not in files and n not in ports]
    value_cases = "\n".join(f"    {'|'.join(names)}) {action}; return ;;" for names, action in (
        (files, "_filedir"), (ports, 'COMPREPLY=($(compgen -f -- "${cur:-/dev/tty}"))'),
        (others, ":")) if names)
    cases = "\n".join(
        f"    {sub}) words_here=\"{' '.join(n for names, _, _ in opts for n in names)}\" ;;"
        for sub, opts in sets.items() if sub)
    top_words = " ".join(subcommands + [n for names, _, _ in sets[""] for n in names])
    script = f"""# bash completion for zarnflash, made at build time from its --help: subcommands and options
# as the program states them; files after options that take one; serial ports after --port.
_zarnflash() {{
  local cur prev words cword
  _init_completion || return
  case $prev in
{value_cases}
  esac
  local sub="" word
  for word in "${{words[@]:1:cword-1}}"; do
    case $word in
      {'|'.join(subcommands)}) sub=$word; break ;;
    esac
  done
  local words_here="{top_words}"
  case $sub in
{cases}
  esac
  [ -n "$sub" ] && words_here="$words_here {' '.join(n for names, _, _ in sets[''] for n in names if n not in ('-h', '--help', '-V', '--version'))}"
  COMPREPLY=($(compgen -W "$words_here" -- "$cur"))
}} &&
  complete -F _zarnflash zarnflash
"""
    with open(output, "w") as out:
        out.write(script)


if __name__ == "__main__":
    main()
