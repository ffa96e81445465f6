#!/usr/bin/env bash
# Unpacks Debian 12's own brotli source package into DEST (the Windows build compiles it statically).
# apt reads a private sources list and keeps its indexes under DEST, so the machine's apt
# configuration and state are left as they are. Works as root on a fresh machine; needs dpkg-dev.
#   fetch-brotli-source.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-brotli-source.sh DEST}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# Already unpacked by an earlier build: nothing to do.
if [ -f "$dest/source/c/include/brotli/decode.h" ]; then
  exit 0
fi
command -v dpkg-source >/dev/null || { echo "fetch-brotli-source: dpkg-source is missing (Debian package dpkg-dev)" >&2; exit 1; }

apt_dir=$dest/apt
rm -rf "$apt_dir" "$dest/download" "$dest/source"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$dest/download"
cat >"$apt_dir/sources.list" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=/nonexistent"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=root"
  -o "Acquire::Languages=none"
)
apt-get "${apt_opts[@]}" -qq update
(cd "$dest/download" && apt-get "${apt_opts[@]}" -qq source brotli)

# apt-get source unpacks into brotli-<upstream version>/ with Debian's patches applied.
unpacked=$(find "$dest/download" -mindepth 1 -maxdepth 1 -type d -name 'brotli-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/c/include/brotli/decode.h" ]; then
  echo "fetch-brotli-source: no unpacked brotli source under $dest/download" >&2
  exit 1
fi
mv "$unpacked" "$dest/source"
rm -rf "$dest/download" "$apt_dir"
