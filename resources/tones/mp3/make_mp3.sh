#!/usr/bin/env bash
# Encodes the tones the setup file carries as MPEG audio (the installer
# decodes them back to WAV). Run after changing a tone; the MP3 files are
# committed. Needs lame (scripts/packages/test.txt).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tone in Test Hold Busy Ringing Calling; do
  lame --quiet --noreplaygain -b 32 -m m "$here/../$tone.wav" "$here/$tone.mp3"
done
