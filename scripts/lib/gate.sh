# shellcheck shell=sh
# Usage: . scripts/lib/gate.sh   (from the top of the work tree)
# What scripts/check and scripts/test share: each phase named as it begins,
# a table of the phases' times at the end, and configuring a preset.

# The phases so far, one line each: the second it began (since 1970) and its
# name. A script that another one runs adds its phases to its caller's log;
# the script that made the log prints the table when it ends, whatever its
# status, and removes the log.
if [ -z "${PREFGEN_PHASE_LOG:-}" ]; then
  PREFGEN_PHASE_LOG=$(mktemp "${TMPDIR:-/tmp}/prefgen-phases.XXXXXX")
  export PREFGEN_PHASE_LOG
  trap 'phase_table $?' EXIT
  trap 'exit 130' HUP INT TERM
fi

phase() { # NAME...
  now=$(date +%s)
  first=$(head -n 1 "$PREFGEN_PHASE_LOG" | cut -d' ' -f1)
  echo "== $* (at $((now - ${first:-$now})) s)" >&2
  echo "$now $*" >>"$PREFGEN_PHASE_LOG"
}

# Each phase's seconds, up to the next one or to now, and the total; the
# last phase is marked when the script ends with a status other than 0.
# Ends the script with that status.
phase_table() { # STATUS
  awk -v now="$(date +%s)" -v status="$1" '
    { began[NR] = $1; sub(/^[0-9]+ /, ""); name[NR] = $0 }
    END {
      if (NR == 0) exit
      began[NR + 1] = now
      print "== the phases and their times"
      printf "%7s  %s\n", "seconds", "phase"
      for (i = 1; i <= NR; i++)
        printf "%7d  %s%s\n", began[i + 1] - began[i], name[i],
          i == NR && status != 0 ? "  (ended here, status " status ")" : ""
      printf "%7d  %s\n", now - began[1], "in all"
    }' "$PREFGEN_PHASE_LOG" >&2
  rm -f "$PREFGEN_PHASE_LOG"
  exit "$1"
}

# Configures a preset; a build directory left by another compiler set-up can
# keep stale settings, so on failure it is configured afresh.
configure() { # PRESET
  cmake --preset "$1" >/dev/null ||
    { rm -rf "build/$1" && cmake --preset "$1" >/dev/null; }
}
