#!/usr/bin/env bash
# The local game: the client against a game server and a web host of its own on 127.0.0.1, for
# trying Quorvane without the game's servers. It installs what is needed and builds the
# three programs it runs (as scripts/setup.sh does; the tests are left to scripts/test.sh),
# starts the script server with the version file, starts the client with "local" and a
# settings folder of its own, sends the sample world after every login, tells the terminal
# where speech goes when no speech service answers, and ends everything it started when the
# client exits or the script is interrupted.
#
# Everything it writes lives in one folder, QUORVANE_LOCAL_DIR (default build/local): the
# client's settings (config/), its log (quorvane.log), the server's output (server.log) and a
# FIFO (server.in) that takes script server commands from another shell.
#
# QUORVANE_LOCAL_GAME_PORT and QUORVANE_LOCAL_WEB_PORT choose the two ports (default 0: free
# ports that the system picks). QUORVANE_SKIP_SETUP=1 skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."
top="$PWD"

if [ "${QUORVANE_SKIP_SETUP:-0}" != "1" ]; then
  QUORVANE_BUILD_TARGETS="quorvane quorvane_script_server quorvane_settings" bash scripts/setup.sh
fi

build_dir="${QUORVANE_BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$top/$build_dir" ;; esac
local_dir="${QUORVANE_LOCAL_DIR:-$build_dir/local}"
mkdir -p "$local_dir/config"
local_dir="$(cd "$local_dir" && pwd)"
game_port="${QUORVANE_LOCAL_GAME_PORT:-0}"
web_port="${QUORVANE_LOCAL_WEB_PORT:-0}"
user_name="tester"  # the name the sample world moves as the player's own
server_log="$local_dir/server.log"
fifo="$local_dir/server.in"

server_pid=""
client_pid=""

# Ends one process that this script started: asked first, forced after five seconds.
stop() {
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

finish() {
  trap - EXIT INT TERM HUP
  stop "$client_pid"
  stop "$server_pid"
  exec 3>&- || true
  rm -f "$fifo"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The client runs in this folder, where it finds the shipped files and writes its log.
ln -sfn "$top/data" "$local_dir/data"
ln -sfn "$top/default_keyconfig.json" "$local_dir/default_keyconfig.json"

rm -f "$fifo"
mkfifo "$fifo"
# Held open for reading and writing, so the server never sees its input end and the open
# does not wait for a reader.
exec 3<>"$fifo"
: > "$server_log"
"$build_dir/quorvane_script_server" --port "$game_port" --web-port "$web_port" --auto-login "$user_name" \
  <&3 >"$server_log" 2>&1 &
server_pid=$!

# The first line of the server's output that matches a pattern, waited for while the server
# runs (at most ten seconds).
server_line() {
  local line
  for _ in $(seq 100); do
    line="$(grep -m 1 -e "$1" "$server_log" || true)"
    if [ -n "$line" ]; then
      echo "$line"
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The local game server did not start:" >&2
  cat "$server_log" >&2
  return 1
}
game_port="$(server_line '^\* listening on ' | sed 's/.*://')"
web_url="$(server_line '^\* web host on ' | sed 's/.* on //')"

env -u QUORVANE_SETTINGS_KEY XDG_CONFIG_HOME="$local_dir/config" \
  "$build_dir/quorvane_settings" port="$game_port" username="$user_name" password=local

client_log="$local_dir/quorvane.log"
echo "Local game: server on 127.0.0.1:$game_port, version file on $web_url."
echo "The client's log is $client_log, the server's output $server_log."
# The client starts its log afresh; a log of an earlier run must not be read as this one's.
rm -f "$client_log"
(
  cd "$local_dir"
  exec env -u QUORVANE_SETTINGS_KEY XDG_CONFIG_HOME="$local_dir/config" QUORVANE_WEB_URL="$web_url" \
    QUORVANE_AUTO_LOGIN=1 "$build_dir/quorvane" local
) &
client_pid=$!

if [ "${QUORVANE_SPEECH:-}" = "print" ]; then
  echo "QUORVANE_SPEECH=print: every spoken line is written to $client_log."
fi

# The sample world goes to the client after each of its logins: a login after leaving the
# game starts an empty world again. The server prints each message as "<client channel text".
logins=0
# Where speech goes, told when the client's log says it changed: "printing" after the client
# found no speech service (or lost it), "speaking" when one answers again.
speech="speaking"
speech_changes=0
while kill -0 "$client_pid" 2>/dev/null; do
  mapfile -t login_lines < <(grep -e '^<[0-9]* 0 {"event": "login"' "$server_log" || true)
  while [ "$logins" -lt "${#login_lines[@]}" ]; do
    client="${login_lines[$logins]#<}"
    client="${client%% *}"
    echo "@$client file $top/tools/sample_world.txt" >&3
    logins=$((logins + 1))
    echo "Logged in as $user_name; the sample world is on its way."
  done
  if [ -f "$client_log" ]; then
    mapfile -t changes < <(grep -e '^No speech service could be opened (.*); spoken texts go to standard output' \
      -e '^The speech service stopped answering; spoken texts go to standard output' \
      -e '^The speech service answers again; texts are spoken\.$' "$client_log" || true)
    while [ "$speech_changes" -lt "${#changes[@]}" ]; do
      case "${changes[$speech_changes]}" in
        *"answers again"*) now="speaking" ;;
        *) now="printing" ;;
      esac
      speech_changes=$((speech_changes + 1))
      [ "$now" = "$speech" ] && continue
      speech="$now"
      if [ "$speech" = "printing" ]; then
        echo "No speech service answered: every spoken line is written to $client_log."
      else
        echo "The speech service answers again: spoken lines are heard."
      fi
    done
  fi
  sleep 0.2
done
status=0
wait "$client_pid" || status=$?
client_pid=""
exit "$status"
