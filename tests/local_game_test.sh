#!/usr/bin/env bash
# The local game as a player starts it, headless: scripts/local.sh (its setup skipped, the
# build given) brings the client in, the script server's output shows the login and the
# client's answers to the sample world, the terminal is told where speech goes when no speech
# service answers, the server's "quit" makes the client log out and the server closes the
# connection as the game's server does; then an interrupt, as Ctrl+C in a terminal sends it to
# the whole foreground process group, ends the script and everything it started.
# Usage: tests/local_game_test.sh BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
build_dir="$(cd "$1" && pwd)"

export SDL_VIDEODRIVER="${SDL_VIDEODRIVER:-dummy}" SDL_AUDIODRIVER="${SDL_AUDIODRIVER:-dummy}"
export ALSOFT_DRIVERS="${ALSOFT_DRIVERS:-null}"
export QUORVANE_SKIP_SETUP=1 QUORVANE_BUILD_DIR="$build_dir"
export QUORVANE_LOCAL_GAME_PORT=0 QUORVANE_LOCAL_WEB_PORT=0
work="$(mktemp -d)"
# A speech service that cannot answer: libspeechd is sent to a socket that no one serves (and
# a service started for it refuses another socket than its own), so speech is printed.
unset QUORVANE_SPEECH
export SPEECHD_ADDRESS="unix_socket:$work/no_speech.sock"
export QUORVANE_LOCAL_DIR="$work/local"
server_log="$QUORVANE_LOCAL_DIR/server.log"
# A player who has heard the intro once: the test needs not wait through it.
mkdir -p "$QUORVANE_LOCAL_DIR/config"
env -u QUORVANE_SETTINGS_KEY XDG_CONFIG_HOME="$QUORVANE_LOCAL_DIR/config" "$build_dir/quorvane_settings" heard_intro=true

fail() {
  echo "FAILED: $*"
  echo "--- script output"; cat "$work/out" 2>/dev/null
  echo "--- server output"; cat "$server_log" 2>/dev/null
  echo "--- client log"; cat "$QUORVANE_LOCAL_DIR/quorvane.log" 2>/dev/null
  [ -n "${group:-}" ] && kill -KILL -- "-$group" 2>/dev/null
  rm -rf "$work"
  exit 1
}

# Waits up to `seconds` for `pattern` in a file (by default the server's output).
wait_for() {
  local pattern="$1" seconds="$2" file="${3:-$server_log}"
  for _ in $(seq $((seconds * 10))); do
    grep -q -e "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A process group of its own, as a terminal gives the command it runs in the foreground.
set -m
bash scripts/local.sh >"$work/out" 2>&1 &
group=$!
set +m

wait_for '"event": "login"' 60 || fail "the client did not log in"
# The user is moved off the ledge and falls; the client reports where it landed.
wait_for '"event": "move"' 60 || fail "the client did not answer the sample world"
wait_for "^No speech service answered: every spoken line is written to $QUORVANE_LOCAL_DIR/quorvane.log\.\$" 30 \
  "$work/out" || fail "the terminal was not told where speech goes"
# The server's "quit" runs the client's own leaving: it says "logout" and waits for the server
# to close, which the script server does at once (after the sample world's last command).
echo 'send 0 quit {}' >"$QUORVANE_LOCAL_DIR/server.in"
wait_for '^<1 0 {"event": "logout"' 60 || fail "the client did not log out"
wait_for '^\* client 1 disconnected' 10 || fail "the server did not close the connection after the logout"

kill -INT -- "-$group"
for _ in $(seq 150); do
  kill -0 "$group" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$group" 2>/dev/null && fail "the local command did not end after the interrupt"
wait "$group" 2>/dev/null
# Everything the script started stays in its process group (read from /proc: CI images may
# come without procps).
left=""
for stat in /proc/[0-9]*/stat; do
  read -r line 2>/dev/null <"$stat" || continue
  read -ra fields <<<"${line##*) }"  # after the command name: state, parent, process group
  if [ "${fields[2]}" = "$group" ]; then
    pid="${stat#/proc/}"
    left="$left ${pid%/stat}: $(tr '\0' ' ' <"/proc/${pid%/stat}/cmdline" 2>/dev/null)"
  fi
done
[ -z "$left" ] || fail "left running:$left"
rm -rf "$work"
echo "local game: logged in, world received, nothing left running"
