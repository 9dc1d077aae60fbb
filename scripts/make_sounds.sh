#!/usr/bin/env bash
# Makes the sounds the client ships (data/) and the sounds the audio tests play
# (tests/data/audio/): short, quiet synthetic tones and noise, made with sox. A file that
# exists already is left as it is, so the committed bytes stay put and later additions only
# add lines here. Run from anywhere: bash scripts/make_sounds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v sox >/dev/null || { echo "sox is needed (apt-get install sox libsox-fmt-all)" >&2; exit 1; }

# make <file> <seconds> <channels> <rate> <sox synth arguments...>
make() {
  local file="$1" seconds="$2" channels="$3" rate="$4"
  shift 4
  [ -e "$file" ] && return 0
  mkdir -p "$(dirname "$file")"
  sox -q -n -r "$rate" -c "$channels" -C -1 "$file" synth "$seconds" "$@" fade q 0.01 "$seconds" 0.03 gain -12
  echo "made $file"
}

# Menus.
make data/menu/move.ogg 0.08 1 22050 sine 880
make data/menu/select.ogg 0.15 1 22050 sine 660:990
make data/menu/open.ogg 0.2 1 22050 sine 440:880
make data/menu/close.ogg 0.2 1 22050 sine 880:440
make data/ui/keyconfig/start.ogg 0.15 1 22050 square 520
make data/ui/keyconfig/end.ogg 0.15 1 22050 square 390

# Start-up: the intro plays through the pauses around "Quorvane!" (14.5 s and 4.5 s), a slow
# rise to the title and a chord that dies away as the first screen comes.
if [ ! -e data/intro.ogg ]; then
  rise="$(mktemp --suffix=.wav)" chord="$(mktemp --suffix=.wav)"
  sox -q -n -r 22050 -c 2 "$rise" synth 14.5 sine 110:220 sine 165:330 tremolo 0.5 60 fade q 2 14.5 0.05
  sox -q -n -r 22050 -c 2 "$chord" synth 4.5 sine 220 sine 330 fade q 0.05 4.5 3
  sox -q "$rise" "$chord" -C -1 data/intro.ogg gain -12
  rm -f "$rise" "$chord"
  echo "made data/intro.ogg"
fi

# Menu music.
make data/music/10.ogg 4 2 22050 sine 196 sine 294
make data/music/6.ogg 4 2 22050 sine 262 sine 330

# Folders of variants: each load picks one file at random.
make data/foley/swim/start/1.ogg 0.3 1 22050 pinknoise
make data/foley/swim/start/2.ogg 0.25 1 22050 brownnoise
make data/foley/swim/end/1.ogg 0.3 1 22050 brownnoise
make data/foley/swim/end/2.ogg 0.2 1 22050 pinknoise

# Test sounds: a steady tone and steady noise to measure levels and muffling on a loopback
# device, a stereo file and a six-channel file the engine must refuse.
make tests/data/audio/tone.ogg 0.5 1 48000 sine 440
make tests/data/audio/noise.ogg 0.5 1 48000 whitenoise
make tests/data/audio/stereo.ogg 0.1 2 22050 sine 300 sine 500
make tests/data/audio/six_channels.ogg 0.1 6 22050 sine 300

# Message buffers: players coming online and going offline.
make data/ui/online.ogg 0.2 1 22050 sine 660:880
make data/ui/offline.ogg 0.2 1 22050 sine 880:660

# The sonar: a drop, a wall and an opening found by a probe.
make data/camera/air.ogg 0.15 1 22050 sine 600:300
make data/camera/wall.ogg 0.1 1 22050 square 180
make data/camera/opening.ogg 0.15 1 22050 sine 500:900

# Entities: steps by tile kind (walk and run folders), wall bumps, falls, turns, recoil and
# death. Tile kinds of the maps the script server sends: grass, concrete, wood, metal,
# deep_water and underwater; walls wall, wall_brick and brick_wall (an older name, blocking
# steps only).
for kind in grass concrete wood metal; do
  make data/steps/$kind/walk/1.ogg 0.12 1 22050 brownnoise
  make data/steps/$kind/walk/2.ogg 0.1 1 22050 pinknoise
done
# Only some kinds have a run folder: the others fall back to their walk steps.
for kind in grass concrete; do
  make data/steps/$kind/run/1.ogg 0.08 1 22050 pinknoise
  make data/steps/$kind/run/2.ogg 0.07 1 22050 brownnoise
done
for kind in deep_water underwater; do
  make data/steps/$kind/walk/1.ogg 0.25 1 22050 brownnoise
done
# A server may place an entity on a wall's tiles (on top of a low wall, say).
for kind in wall wall_brick; do
  make data/steps/$kind/walk/1.ogg 0.1 1 22050 brownnoise
done
make data/walls/wall.ogg 0.12 1 22050 square 140
make data/walls/brick_wall.ogg 0.12 1 22050 square 120
make data/walls/wall_brick.ogg 0.12 1 22050 square 110
make data/foley/fall/start.ogg 0.4 1 22050 sine 700:200
make data/foley/fall/end.ogg 0.25 1 22050 brownnoise
make data/foley/turn/end.ogg 0.08 1 22050 pinknoise
make data/foley/recoil/1.ogg 0.15 1 22050 square 90
make data/death/start.ogg 0.6 1 22050 sine 400:100
make data/death/loop.ogg 2 1 22050 sine 110
make data/death/end.ogg 0.6 1 22050 sine 100:400
make data/ui/beacon.ogg 0.5 1 22050 sine 1200
# Pain: creatures named "zomby" and players' default name "None".
for name in None zomby; do
  for n in 1 2 3; do make data/entities/$name/pain$n.ogg 0.3 1 22050 sine $((300 + n * 60)):$((200 + n * 40)); done
done
# Weapons: shells by tile kind (every kind of the sample world has its folder), and each
# weapon's folders of shots, empty clicks and reloads.
for kind in grass concrete wood metal wall_brick; do
  make data/weapons/shell/$kind/1.ogg 0.1 1 22050 sine 2500:1800
done
for kind in deep_water underwater; do
  make data/weapons/shell/$kind/1.ogg 0.2 1 22050 sine 900:400
done
make data/weapons/pistol/fire/1.ogg 0.2 1 22050 whitenoise
make data/weapons/pistol/fire/2.ogg 0.18 1 22050 whitenoise
make data/weapons/pistol/dry/1.ogg 0.05 1 22050 square 2000
make data/weapons/pistol/reload/1.ogg 1.2 1 22050 brownnoise
make data/weapons/pistol/speed_reload/1.ogg 0.6 1 22050 brownnoise
make data/weapons/rifle/fire/1.ogg 0.12 1 22050 whitenoise
make data/weapons/rifle/dry/1.ogg 0.05 1 22050 square 1800
make data/weapons/rifle/reload/1.ogg 1.5 1 22050 brownnoise
make data/weapons/rifle/speed_reload/1.ogg 0.8 1 22050 brownnoise
make data/weapons/knife/fire/1.ogg 0.15 1 22050 pinknoise

# In-game controls: running and turning start and stop, and the drowning tick.
make data/foley/run/start.ogg 0.15 1 22050 pinknoise
make data/foley/run/stop.ogg 0.15 1 22050 brownnoise
make data/foley/turn/start.ogg 0.06 1 22050 pinknoise
make data/foley/turn/stop.ogg 0.06 1 22050 brownnoise
make data/foley/swim/drown/1.ogg 0.4 1 22050 brownnoise
make data/foley/swim/drown/2.ogg 0.35 1 22050 pinknoise

# Push-to-talk: the press and the release.
make data/ui/voxon.ogg 0.08 1 22050 sine 700:1000
make data/ui/voxoff.ogg 0.08 1 22050 sine 1000:700
