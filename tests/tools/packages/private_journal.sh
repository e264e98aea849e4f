#!/usr/bin/env bash
# Runs a command beside a journald of its own, as a service's command runs beside the system's:
# the journal's sockets in a private /run/systemd, its files in LOGDIR/journal. Needs root and a
# mount namespace of its own (run it under `unshare -m --propagation private`). With --absent
# no journald listens: the command finds no journal. SIGTERM is passed on to the command, as
# systemd stops a service; the exit code is the command's.
#   private_journal.sh [--absent] LOGDIR COMMAND...
set -euo pipefail
absent=0
if [ "$1" = "--absent" ]; then absent=1; shift; fi
logdir=$1; shift
mount -t tmpfs tmpfs /run/systemd 2>/dev/null || { mkdir -p /run/systemd && mount -t tmpfs tmpfs /run/systemd; }
mkdir -p /run/log "$logdir"
mount --bind "$logdir" /run/log
# The host's persistent journal stays out of reach.
if [ -d /var/log/journal ]; then mount -t tmpfs tmpfs /var/log/journal; fi
journald=""
if [ $absent -eq 0 ]; then
  mkdir -p /run/systemd/journal
  /lib/systemd/systemd-journald &
  journald=$!
  for _ in $(seq 300); do [ -S /run/systemd/journal/socket ] && break; sleep 0.1; done
  [ -S /run/systemd/journal/socket ] || { echo "journald did not start" >&2; exit 1; }
fi
"$@" &
command=$!
stopped=0
trap 'stopped=1; kill -TERM "$command" 2>/dev/null || true' TERM INT
status=0
wait "$command" || status=$?
# A trapped signal ends the first wait early: wait again for the command's own end.
if [ $stopped -eq 1 ]; then status=0; wait "$command" || status=$?; fi
if [ -n "$journald" ]; then
  journalctl --sync 2>/dev/null || true
  kill -TERM "$journald"
  wait "$journald" || true
fi
exit "$status"
