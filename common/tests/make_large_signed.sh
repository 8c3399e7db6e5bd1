#!/usr/bin/env bash
# Makes the trust tests' large signed program: the small test program followed by 40 MB of data
# (as a self-extracting installer carries its archive), signed by the given publisher.
# Arguments: the program, the publisher's certificate and key, the signed file to write.
set -euo pipefail
program=$1 cert=$2 key=$3 out=$4
{ cat "$program"; head -c $((40 << 20)) /dev/zero | tr '\0' 'q'; } >"$out.unsigned"
osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n "Qorvin" -in "$out.unsigned" -out "$out.signing" >/dev/null
rm -f "$out.unsigned"
mv "$out.signing" "$out"
