#!/bin/sh
# What bench_download compares against and serves from: curl, aria2c, nginx (a package host that
# streams ranges from disk) and openssl (its loopback certificate). Only the benchmark needs them;
# CI does not.
set -e
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo -n"
missing=""
for tool in curl:curl aria2c:aria2 nginx:nginx-light openssl:openssl; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || [ -x "/usr/sbin/${tool%%:*}" ] || missing="$missing ${tool#*:}"
done
[ -z "$missing" ] && exit 0
$sudo apt-get update -q
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
