"""What the window tests share: the Wine session (tools/wine/wine_session.py, which the main job
and the bench use too), the window's texts, and the programs' paths taken from the command line
or from the environment that the window tests' CMakeLists.txt sets.

    harness.py make-template DIR     boots the prefix a test run copies for each test group
    harness.py remove-template DIR
"""

import os
import shutil
import sys

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
for room in (("tools", "wine"), ("tools", "devsim")):
    path = os.path.join(TOP, *room)
    if path not in sys.path:
        sys.path.insert(0, path)

from wine_session import *  # noqa: E402,F401,F403
from wine_session import ENV_DEVSIM, ENV_DRIVER, ENV_EXE, HarnessError, make_template  # noqa: E402


def program_paths(argv):
    """Takes --exe, --driver and --devsim (the native device simulator, for the tests that
    need it) from argv, else from the environment; returns the rest."""
    rest, exe, driver = [], os.environ.get(ENV_EXE), os.environ.get(ENV_DRIVER)
    it = iter(argv)
    for a in it:
        if a == "--exe":
            exe = next(it)
        elif a == "--driver":
            driver = next(it)
        elif a == "--devsim":
            os.environ[ENV_DEVSIM] = os.path.abspath(next(it))
        else:
            rest.append(a)
    if not exe or not driver:
        sys.exit("usage: %s --exe ZarnUpdate.exe --driver uidriver.exe [unittest options]"
                 " (or set %s and %s)" % (os.path.basename(sys.argv[0]), ENV_EXE, ENV_DRIVER))
    os.environ[ENV_EXE] = os.path.abspath(exe)
    os.environ[ENV_DRIVER] = os.path.abspath(driver)
    return rest


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "make-template":
        try:
            make_template(sys.argv[2])
        except HarnessError as e:
            sys.exit(str(e))
        return
    if len(sys.argv) == 3 and sys.argv[1] == "remove-template":
        shutil.rmtree(sys.argv[2], ignore_errors=True)
        return
    sys.exit("usage: harness.py make-template DIR | remove-template DIR")


if __name__ == "__main__":
    main()
