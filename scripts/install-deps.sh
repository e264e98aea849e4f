#!/usr/bin/env bash
# Installs every Debian package the builds, the tools and the tests need. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

packages=(
  # native build and tests
  g++ cmake ninja-build python3 libgtest-dev libgmock-dev googletest libcli11-dev
  libudev-dev  # zarnflash finds USB serial ports and watches for new ones through libudev
  libsystemd-dev  # zarnflash writes station results to the journal through libsystemd
  # the packages (scripts/package.sh): manual pages, the paths of udev rules, units and
  # completions, Depends from the libraries linked; and their tests: lintian, a fresh root
  help2man pkg-config udev systemd bash-completion dpkg-dev lintian man-db
  clang libclang-rt-14-dev  # the fuzz targets (scripts/fuzz.sh): clang and its libFuzzer runtime
  # Windows build
  g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64-i686
  # the catalogues of po/: msgfmt --check and xgettext, which lists the sentences of the code
  gettext
  # zarnflash: JSON events (header-only, both builds) and SHA-256 (libgcrypt, both builds)
  nlohmann-json3-dev libgcrypt20-dev libgcrypt-mingw-w64-dev
  # running and looking at the Windows program
  wine wine32:i386 wine64 xvfb xauth x11-utils imagemagick socat
  # Wine takes the system language from the C library's locale (language tests under Wine)
  locales
  # Wine's own fonts (title bar buttons) and a Chinese font, for the window's screenshots
  fonts-wine fonts-wqy-microhei
  # lrzsz's sx, a standard XMODEM-1K sender: the benchmark's peer, and devsim --xmodem's test
  lrzsz
  # zarnflash's live progress read as a terminal shows it (its terminal tests)
  tmux
  # the wall clock stepped under a running update (libfaketime), which must change no wait
  faketime
  # zarnflash's system calls read by its audit log test: each line flushed before it is shown
  strace
  # zarnflash watch --metrics read as a plant's monitoring reads it: the textfile collector of
  # node_exporter serves it in the tests, promtool (in prometheus) checks its format
  prometheus-node-exporter prometheus
  # a plant's stations gathered in one journal: the journal's uploader and its collector, both
  # run by the plant test itself
  systemd-journal-remote
  # ssh-keygen: the tests make the maker's keys and sign images with it, as a maker does, and
  # check every verdict against its own
  openssh-client
  # the benchmark's plot (bench/run.sh)
  python3-matplotlib
  # the web page: the core in WebAssembly (emscripten's link step needs acorn), and its tests
  # in a headless browser over a WebSocket bridge to devsim
  emscripten node-acorn chromium chromium-driver python3-selenium python3-websockets
  # a lab's serial port over a WebSocket (websockify in front of socat): the page's WebSocket
  # choice, its tests and its benchmark row
  websockify
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  dpkg --print-foreign-architectures | grep -q i386 || $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The tests run node_exporter themselves; the servers these packages start as services of
  # their own have no business on a build machine that did not have them before.
  if [ -d /run/systemd/system ]; then
    for unit in prometheus prometheus-node-exporter systemd-journal-remote; do
      if [[ " ${missing[*]} " == *" $unit "* ]]; then $SUDO systemctl disable --now "$unit" || true; fi
    done
    if [[ " ${missing[*]} " == *" systemd-journal-remote "* ]]; then
      $SUDO systemctl disable --now systemd-journal-remote.socket || true
    fi
  fi
fi

# The locales the Wine tests give the updater; one that is not generated reads as English.
# The C library has no ru_MD: Russian's data under that name is what Wine needs (0x0819).
for pair in en_US:en_US zh_CN:zh_CN zh_TW:zh_TW zh_HK:zh_HK ru_RU:ru_RU ru_RU:ru_MD; do
  src=${pair%%:*} name=${pair##*:}
  locale -a | grep -qix "$name.utf8" || $SUDO localedef -i "$src" -f UTF-8 "$name.UTF-8"
done
