#!/usr/bin/env bash
# Builds both trees and packs them: build/packages/zarn-tools_<version>_<arch>.deb (zarnflash,
# its manual page, completion, udev rule and station service), zarn-devsim_<version>_<arch>.deb
# (the device simulator) and zarn-update-windows-<version>-win32.zip (ZarnUpdate.exe and
# zarnflash.exe). Installs what it needs first, as the other scripts do. The udev rule's USB
# ids are the product's: pass -DZARN_USB_IDS=VID:PID (see README.md).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARN_BUILD_DIR:-$top/build}
bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" "$@"
mkdir -p "$build/packages"
(cd "$build/native" && cpack -B "$build/packages" >/dev/null)
(cd "$build/win32" && cpack -B "$build/packages" >/dev/null)
rm -rf "$build/packages/_CPack_Packages"
ls -1 "$build/packages"/*.deb "$build/packages"/*.zip
