#!/usr/bin/env bash
# The Debian package of this build tree, made by CPack in a folder of its own:
# the installed layout under /usr and nothing else, the project's version, a
# menu entry that starts /usr/bin/tavrin_app, dependencies read from the
# libraries the programs link, nothing lintian finds fault with (pedantic
# hardening tags included), and a packaged tavrin_app that answers --version
# without a display.
set -euo pipefail
build=$1 version=$2 helper_dir=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
debs=("$work"/tavrin_"$version"_*.deb)
[[ -f ${debs[0]} ]] || { echo "no tavrin_${version}_*.deb in:"; ls "$work"; exit 1; }
deb=${debs[0]}
status=0
fail() { echo "FAIL: $*"; status=1; }

expected="./usr/bin/tavrin
./usr/bin/tavrin_app
./usr/$helper_dir/tavrin_copy
./usr/share/applications/com.tavrin.app.desktop
./usr/share/doc/tavrin/changelog.gz
./usr/share/doc/tavrin/copyright
./usr/share/icons/hicolor/128x128/apps/com.tavrin.app.png
./usr/share/icons/hicolor/32x32/apps/com.tavrin.app.png
./usr/share/icons/hicolor/scalable/apps/com.tavrin.app.svg
./usr/share/man/man1/tavrin.1.gz
./usr/share/man/man1/tavrin_app.1.gz
./usr/share/metainfo/com.tavrin.app.metainfo.xml"
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
[[ $files == "$(sort <<<"$expected")" ]] || fail "the package holds:"$'\n'"$files"

[[ $(dpkg-deb -f "$deb" Package) == tavrin ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc\\+\\+6 libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libx11-6 libcurl4 libsodium; do
  grep -Eq "(^|, )$lib[^,]*" <<<"$depends" || fail "no dependency on $lib in: $depends"
done

exec_line=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/applications/com.tavrin.app.desktop |
  grep '^Exec=')
[[ $exec_line == "Exec=/usr/bin/tavrin_app" ]] || fail "menu entry: $exec_line"

# Stripped: no debugging sections left in the programs.
dpkg-deb -x "$deb" "$work/root"
for program in usr/bin/tavrin usr/bin/tavrin_app "usr/$helper_dir/tavrin_copy"; do
  ! readelf -S "$work/root/$program" | grep -q '\.debug_info' || fail "$program is not stripped"
done

version_line=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/tavrin_app" --version 2>&1 </dev/null) &&
  [[ $version_line == "tavrin_app $version" ]] || fail "tavrin_app --version without a display: $version_line"
[[ $(zcat "$work/root/usr/share/doc/tavrin/changelog.gz" | head -1) == "tavrin ($version) "* ]] ||
  fail "the changelog's newest entry is not $version"

lintian_out=$(lintian --pedantic --no-cfg "$deb" 2>&1) || true
tags=$(grep -E '^[EWP]: ' <<<"$lintian_out" || true)
[[ -z $tags ]] || fail "lintian:"$'\n'"$tags"
exit $status
