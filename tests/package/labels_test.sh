#!/usr/bin/env bash
# The "sample" words follow the dictionary a build is given, with no manual step: a project
# configured with another dictionary names its packages and describes itself without them, and
# a copy of the sample elsewhere is still called a sample.
#   labels_test.sh SOURCE_DIR WORK
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2")
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The labelling function alone, on a copy of the sample and on another file.
cp "$src/web/data/dictionary.json" "$work/copy-of-sample.json"
printf '[{"Karen":null,"Word Class":"noun","English":"water","Burmese":null,"Karen Example":null,"English Example":null,"Burmese Example":null}]' \
  >"$work/real.json"
cat >"$work/labels.cmake" <<CMAKE
set(PROJECT_SOURCE_DIR "$src")
include("$src/cmake/TolvaraPackaging.cmake")
foreach(file copy-of-sample real)
  tolvara_dictionary_labels("$work/\${file}.json" "$src/web/data/dictionary.json" L)
  message("\${file}|\${L_SAMPLE}|\${L_FILE_SUFFIX}|\${L_DEB_SUFFIX}")
endforeach()
CMAKE
got=$(cmake -P "$work/labels.cmake" 2>&1)
expected=$'copy-of-sample|ON|-sample|+sample\nreal|OFF||'
[ "$got" = "$expected" ] || fail "labels: got [$got], expected [$expected]"

# A whole configure with the other dictionary.
build=$work/build
cmake -S "$src" -B "$build" -G Ninja -DTOLVARA_DICTIONARY="$work/real.json" \
  -DTOLVARA_BUILD_TESTS=OFF -DTOLVARA_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 ||
  fail "configure with another dictionary failed: $(tail -n 20 "$work/configure.log")"
version=$(sed -n 's/^project(TolvaraDictionary VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

grep -q "set(CPACK_DEBIAN_FILE_NAME \"tolvara-dictionary_${version}-1_amd64.deb\")" "$build/CPackConfig.cmake" ||
  fail "Debian file name: $(grep CPACK_DEBIAN_FILE_NAME "$build/CPackConfig.cmake")"
head -n 1 "$build/debian-files/changelog.Debian" | grep -qxF "tolvara-dictionary (${version}-1) unstable; urgency=medium" ||
  fail "changelog: $(head -n 1 "$build/debian-files/changelog.Debian")"
for file in "$build/CPackConfig.cmake" "$build/app/desktop/com.tvrlab.dictionary.metainfo.xml" \
    "$build/debian-files/copyright" "$build/debian-files/THIRD-PARTY-NOTICES.txt" "$build/debian-files/tolvara-dictionary.1"; do
  if grep -qiE 'sample|SCOWL' "$file"; then fail "$file still speaks of the sample: $(grep -iE 'sample|SCOWL' "$file" | head -n 3)"; fi
done
# The packaged Linux build and the Windows build are told the same dictionary, and the Windows
# packages are collected under their plain names.
grep -qF -- "-DTOLVARA_DICTIONARY=$work/real.json" "$build/tolvara_deb-prefix/tmp/tolvara_deb-cfgcmd.txt" ||
  fail "the packaged build is not given the dictionary"
if grep -q tolvara_windows "$build/build.ninja"; then
  grep -qF -- "-DTOLVARA_DICTIONARY=$work/real.json" "$build/tolvara_windows-prefix/tmp/tolvara_windows-cfgcmd.txt" ||
    fail "the Windows build is not given the dictionary"
  grep -q "TolvaraDictionary-${version}-windows-x64-setup.exe" "$build/build.ninja" || fail "the installer's name is not the plain one"
  if grep -q "TolvaraDictionary-${version}-sample" "$build/build.ninja"; then fail "a -sample name is left in the build"; fi
else
  echo "note: no Windows build configured here; its names were not checked"
fi
rm -rf "$build"
echo "labels follow the dictionary"
