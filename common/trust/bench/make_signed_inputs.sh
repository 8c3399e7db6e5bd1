#!/usr/bin/env bash
# Makes the verification benchmark's inputs: a program signed by the demo publisher that carries
# 200 MB of data after its code (as a self-extracting installer does), and 50 signed programs of
# 2 MB each (an update's replaced files). Arguments: the small program to grow, the publisher's
# certificate and key, the output folder.
set -euo pipefail
program=$1 cert=$2 key=$3 out=$4
mkdir -p "$out"
sign() {  # unsigned signed
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Qorvin" -in "$1" -out "$2" >/dev/null
  rm -f "$1"
}
{ cat "$program"; head -c $((200 << 20)) /dev/zero | tr '\0' 'q'; } >"$out/installer.unsigned"
sign "$out/installer.unsigned" "$out/installer.exe"
for i in $(seq 0 49); do
  { cat "$program"; head -c $((2 << 20)) /dev/zero | tr '\0' "$(printf "\\$(printf '%03o' $((65 + i % 26)))")"; } \
    >"$out/file$i.unsigned"
  sign "$out/file$i.unsigned" "$out/file$i.exe"
done
touch "$out/ready"
