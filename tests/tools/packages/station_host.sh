#!/usr/bin/env bash
# Makes this mount and host-name namespace a station host of its own: its host name, its machine
# id (FOLDER/machine-id, made once) and its journal-upload configuration (FOLDER/upload.conf.d),
# then runs one of:
#   station_host.sh NAME FOLDER run COMMAND...   COMMAND beside the station's own journald
#                                               (private_journal.sh, its journal in FOLDER/log)
#   station_host.sh NAME FOLDER upload            the journal's uploader over that journal, as
#                                               systemd-journal-upload.service runs it, until it
#                                               has sent what there is (--follow=no)
# Needs root; run it under `unshare -m -u --propagation private`.
set -euo pipefail
name=$1 folder=$2 what=$3; shift 3
here=$(dirname "$0")
hostname "$name"
if [ ! -f "$folder/machine-id" ]; then
  od -An -N16 -tx1 /dev/urandom | tr -d ' \n' > "$folder/machine-id"
  echo >> "$folder/machine-id"
fi
mount --bind "$folder/machine-id" /etc/machine-id
mkdir -p "$folder/upload.conf.d" /etc/systemd/journal-upload.conf.d
mount --bind "$folder/upload.conf.d" /etc/systemd/journal-upload.conf.d
case $what in
  run) exec bash "$here/private_journal.sh" "$folder/log" "$@" ;;
  upload)
    mount --bind "$folder/log" /run/log
    if [ -d /var/log/journal ]; then mount -t tmpfs tmpfs /var/log/journal; fi
    # The service's command (--save-state, its cursor kept in FOLDER), ended when all is sent.
    exec /lib/systemd/systemd-journal-upload --save-state="$folder/upload-state" --follow=no ;;
  *) echo "station_host.sh: run or upload, not $what" >&2; exit 2 ;;
esac
