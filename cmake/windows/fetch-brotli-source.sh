#!/usr/bin/env bash
# Unpacks Debian 12's own brotli source package into DEST (the Windows build compiles it statically),
# so that DEST/c/include/brotli/decode.h exists. dev.sh runs it while installing what the build needs;
# the build itself never downloads anything.
# apt reads a private sources list and keeps its indexes in a scratch folder beside DEST, so the
# machine's apt configuration and state are left as they are. Works as root on a fresh machine;
# needs dpkg-dev. DEST appears only once it is complete, so an interrupted fetch is simply redone.
#   fetch-brotli-source.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-brotli-source.sh DEST}

# Already unpacked by an earlier run: nothing to do.
if [ -f "$dest/c/include/brotli/decode.h" ]; then
  exit 0
fi
# Never clear a folder we did not make: only a missing or empty DEST is filled.
if [ -e "$dest" ] && ! rmdir "$dest" 2>/dev/null; then
  echo "fetch-brotli-source: $dest exists but holds no brotli source (no c/include/brotli/decode.h); remove it and run again" >&2
  exit 1
fi
command -v dpkg-source >/dev/null || { echo "fetch-brotli-source: dpkg-source is missing (Debian package dpkg-dev)" >&2; exit 1; }

parent=$(dirname "$dest")
mkdir -p "$parent"
scratch=$(mktemp -d "$parent/.brotli-fetch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

apt_dir=$scratch/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$scratch/download"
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
(cd "$scratch/download" && apt-get "${apt_opts[@]}" -qq source brotli)

# apt-get source unpacks into brotli-<upstream version>/ with Debian's patches applied.
unpacked=$(find "$scratch/download" -mindepth 1 -maxdepth 1 -type d -name 'brotli-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/c/include/brotli/decode.h" ]; then
  echo "fetch-brotli-source: apt-get source brotli gave no brotli-*/c/include/brotli/decode.h" >&2
  exit 1
fi
# Another run may have finished first; its copy is as good as ours.
if ! mv -T "$unpacked" "$dest" 2>/dev/null && [ ! -f "$dest/c/include/brotli/decode.h" ]; then
  echo "fetch-brotli-source: could not move the unpacked source to $dest" >&2
  exit 1
fi
echo "fetch-brotli-source: Debian's brotli source is in $dest"
