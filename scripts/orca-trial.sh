#!/usr/bin/env bash
# One trial of the exercise, keyboard only, with the Orca screen reader speaking: what Orca
# says is read from its debug log (one "SPEECH OUTPUT" line per utterance; speech-dispatcher's
# dummy module needs no sound card). Runs inside an X session with a session bus and a sound
# server, as the end-to-end tests do:
#   bash scripts/pulse-session.sh bash tests/e2e/with-xvfb.sh dbus-run-session -- \
#       bash scripts/orca-trial.sh build/default/app/sulmarix FILE
# Prints the transcript; fails when a step went unspoken.
set -euo pipefail

program=$(realpath "${1:?usage: orca-trial.sh SULMARIX FILE}")
file=$(realpath "${2:?usage: orca-trial.sh SULMARIX FILE}")
[ -n "${DISPLAY:-}" ] || { echo "no X display: run inside tests/e2e/with-xvfb.sh" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work" || true
}
trap cleanup EXIT

# Orca speaks Russian only in a Russian locale; one of our own where the system has none.
mkdir -p "$work/locale" "$work/home"
localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" 2>/dev/null || true
export LOCPATH=$work/locale LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 LANGUAGE=ru
# Orca's and speech-dispatcher's settings of their own, kept nowhere after the run.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
log=$work/orca.log

# The speech server of our own, ended with the run (Orca would start one that outlives it):
# speech-dispatcher's dummy module speaks into nothing.
speech-dispatcher --run-single --timeout 0 --log-dir "$work/speech" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -S "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" ] && break
    sleep 0.05
done

orca --replace --debug-file="$log" >"$work/orca.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q "SPEECH OUTPUT" "$log" 2>/dev/null && break
    sleep 0.1
done

"$program" "$file" &
pids+=($!)
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^SULMARIX$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "the window did not come up" >&2; exit 1; }
sleep 2
xdotool windowfocus --sync "$window"
sleep 2

# Trials short enough to wait for: a 3-second stretch, a 1-second cue, 7 seconds a trial;
# typed into the settings as a learner does, then Tab to Start.
key() { xdotool key --window "$window" "$@"; sleep 0.8; }
# Ctrl+Left first: Orca then asks for the word at the caret, which once froze the window.
key ctrl+Left; key End
key ctrl+a; key 3; key Tab; key ctrl+a; key 1; key Tab; key Tab
key space            # Start: FOUND has the focus
sleep 1.2
key space            # FOUND at the cue
sleep 16             # the trial's end, and a whole trial without a press
# Orca speaks from a queue of its own: on a loaded machine it may still be at it.
said() { sed -n "s/.*SPEECH OUTPUT: '\([^']*\)'.*/\1/p" "$log"; }
for _ in $(seq 40); do
    [ "$(said | grep -c "\(Верно\|Ошибочно\): [0-9]")" -ge 2 ] && break
    sleep 0.5
done
spoken=$(said)
echo "$spoken"
# ORCA_LOG names a file to keep Orca's whole debug log in.
[ -z "${ORCA_LOG:-}" ] || cp "$log" "$ORCA_LOG"

failed=0
expect() {
    if ! grep -q -- "$1" <<<"$spoken"; then
        echo "not spoken: $2" >&2
        failed=1
    fi
}
expect "^15\.\?$" "the first setting's value as it stands"
expect "^Старт" "Tab to Start"
expect "НАЙДЕНО" "FOUND taking the focus at Start"
# The press's score, then the missed trial's, each with the new count.
scores=$(grep -o "\(Верно\|Ошибочно\): [0-9]*" <<<"$spoken" || true)
pressed=$(sed -n 1p <<<"$scores")
missed=$(sed -n 2p <<<"$scores")
case "$pressed" in
"Верно: 1") wrong=1 ;;
"Ошибочно: 1") wrong=2 ;;
*) echo "not spoken: the score of the press (heard \"$pressed\")" >&2; failed=1; wrong=x ;;
esac
if [ "$missed" != "Ошибочно: $wrong" ]; then
    echo "not spoken: the missed trial (heard \"$missed\")" >&2
    failed=1
fi
exit "$failed"
