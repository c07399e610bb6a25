#!/usr/bin/env bash
# Times the real program from its launch to its first output painted, as a user meets it: the
# command `kestrum FILE` is started as a fresh process in a private X server (Xvfb, and openbox
# when installed) with a private HOME (no session to restore, default settings), and the time runs
# from just before the launch until the file's window has painted the output of its first run
# (the default filter `.`) and the paint has been flushed to the X server. The program writes
# that moment to the file named by KESTRUM_FIRST_OUTPUT_MARK (see Kestrum/App/FirstOutputMark.h).
# On a first launch the program opens its sample document in a window of its own as well, as it
# does for a new user.
#
#   bench/launch_to_first_output.sh [-r ROUNDS] [-p PROGRAM] [FILE...]
#
# PROGRAM defaults to the checkout's build-release/Kestrum/kestrum (`make run`'s optimised build);
# PROGRAM and FILE are taken as given, relative to the directory the script is started from, and a
# FILE that is not a readable file ends the script at once. Without FILE, three inputs are made once
# with jq in kestrum-launch-inputs under XDG_CACHE_HOME (~/.cache), outside the checkout: 20 MB of
# JSON Lines, a 25 MB pretty-printed array of records and a 20 MB array on one line. Each row gives the median,
# fastest and slowest of ROUNDS launches (default 5; the files stay in the page cache after the
# first) and the load average before and after, since the machine's load moves these figures
# more than anything.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)

rounds=5
program=$checkout/build-release/Kestrum/kestrum
while getopts "r:p:" option; do
    case $option in
    r) rounds=$OPTARG ;;
    p) program=$OPTARG ;;
    *) sed -n '2,18p' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[ -x "$program" ] || { echo "no program at $program (make run builds it, or pass -p)" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is needed (bash scripts/setup installs it)" >&2; exit 2; }

records='{id: ., name: "user \(.)", email: "user\(.)@example.com", active: (. % 3 != 0),
          score: ((. * 37) % 1000), tags: ["t\(. % 7)", "t\(. % 11)"],
          address: {city: "City \(. % 100)", zip: "\(10000 + . % 90000)"}}'
inputs=("$@")
for file in "${inputs[@]}"; do
    [ -f "$file" ] && [ -r "$file" ] || { echo "no readable file at $file" >&2; exit 2; }
done
if [ ${#inputs[@]} -eq 0 ]; then
    folder=${XDG_CACHE_HOME:-$HOME/.cache}/kestrum-launch-inputs
    mkdir -p "$folder"
    # Written aside and renamed, so that an interrupted run never leaves a cut input behind.
    make_input() {
        [ -s "$folder/$1" ] && return 0
        jq "${@:2}" >"$folder/$1.part" && mv "$folder/$1.part" "$folder/$1"
    }
    make_input records-20mb.jsonl -nc "range(0; 130000) | $records"
    make_input records-25mb-pretty.json -n "[range(0; 106000) | $records]"
    make_input records-20mb-one-line.json -nc "[range(0; 130000) | $records]"
    inputs=("$folder/records-20mb.jsonl" "$folder/records-25mb-pretty.json" "$folder/records-20mb-one-line.json")
fi

work=$(mktemp -d /tmp/kestrum-launch.XXXXXX)
xvfb_pid=""
wm_pid=""
app_pid=""
finish() {
    [ -z "$app_pid" ] || kill -KILL "$app_pid" 2>/dev/null || true
    [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm_pid=$!
    sleep 0.5
fi

now_ns() { date +%s%N; }
load() { cut -d' ' -f1 /proc/loadavg; }

# The time of the mark line of the window titled $2, if there is one yet.
mark_time() {
    [ -s "$1" ] || return 0
    awk -v title="$2" '{ time = $1; sub(/^[^ ]* /, ""); if ($0 == title) { print time; exit } }' "$1"
}

# One launch: prints the milliseconds from the launch to the mark.
launch_once() {
    local file=$1 home
    home=$(mktemp -d "$work/home.XXXXXX")
    mkdir -m 700 "$home/run"
    local mark=$home/mark name start end
    name=$(basename "$file")
    start=$(now_ns)
    HOME=$home XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
        XDG_CACHE_HOME=$home/.cache XDG_STATE_HOME=$home/.local/state QT_QPA_PLATFORM=xcb \
        KESTRUM_FIRST_OUTPUT_MARK=$mark "$program" "$file" >"$home/log" 2>&1 &
    app_pid=$!
    # Two minutes of wall-clock time, however slowly the polls themselves run under load.
    local deadline=$((start + 120 * 1000000000))
    while [ "$(now_ns)" -lt "$deadline" ]; do
        [ -n "$(mark_time "$mark" "$name")" ] && break
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.02
    done
    end=$(mark_time "$mark" "$name")
    if [ -z "$end" ]; then
        echo "no output painted for $file; the program's log:" >&2
        cat "$home/log" >&2
        exit 1
    fi
    kill -TERM "$app_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    rm -rf "$home"
    echo $(((end - start) / 1000000))
}

echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), program $program"
printf '%-40s %8s %8s %8s %s\n' "input" "median" "fastest" "slowest" "load before/after"
for file in "${inputs[@]}"; do
    before=$(load)
    times=()
    for _ in $(seq 1 "$rounds"); do times+=("$(launch_once "$file")"); done
    mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -n)
    size=$(awk -v bytes="$(stat -c %s "$file")" 'BEGIN { printf "%.1f MB", bytes / 1e6 }')
    printf '%-40s %6s ms %6s ms %6s ms %s/%s\n' "$(basename "$file") ($size)" \
        "${sorted[$((${#sorted[@]} / 2))]}" "${sorted[0]}" "${sorted[-1]}" "$before" "$(load)"
done
