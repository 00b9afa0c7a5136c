#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what landed there: the programs run, the
# systemd user unit and the desktop file pass their validators, the bus activation files (the
# installed one and the one `nbalarm --regserver` writes) name the installed program, and the
# man pages and the manual are in place. Then builds the Debian package from the same build and
# checks its control fields and contents.
# Usage: install_check.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/nbalarm-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

prefix=$work/usr
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# The programs.
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
out=$("$prefix/bin/nbalarm" --version 2>/dev/null) || fail "nbalarm --version exited $?"
[[ "$out" == *"$version"* ]] || fail "nbalarm --version printed '$out', not version $version"
for tool in nbdde nbcom nbuser; do
  "$prefix/bin/$tool" --help >/dev/null || fail "$tool --help exited $?"
done
[ -e "$prefix/bin/nbsuite-sim" ] && fail "the stand-in servers were installed"

# The systemd user unit: it runs the installed program, and systemd accepts it (man pages
# included: the Documentation= line names one of ours).
unit=$prefix/lib/systemd/user/nbalarm.service
grep -qx "ExecStart=$prefix/bin/nbalarm --service" "$unit" || fail "the unit does not start $prefix/bin/nbalarm --service"
# Both validators only warn of some faults (a bad value is "ignored"): any word from them fails.
said=$(MANPATH=$prefix/share/man systemd-analyze verify --user "$unit" 2>&1) && [ -z "$said" ] \
  || fail "systemd-analyze verify: $said"

said=$(desktop-file-validate "$prefix/share/applications/nbalarm.desktop" 2>&1) && [ -z "$said" ] \
  || fail "desktop-file-validate: $said"
[ -s "$prefix/share/icons/hicolor/scalable/apps/nbalarm.svg" ] || fail "no icon"

# Bus activation: the installed file and the one --regserver writes both start the installed
# program.
activation="Exec=$prefix/bin/nbalarm --automation"
grep -qx "$activation" "$prefix/share/dbus-1/services/org.nimbrel.NBAlarm.service" \
  || fail "the installed activation file does not name $prefix/bin/nbalarm"
XDG_DATA_HOME=$work/data "$prefix/bin/nbalarm" --regserver >/dev/null || fail "--regserver exited $?"
grep -qx "$activation" "$work/data/dbus-1/services/org.nimbrel.NBAlarm.service" \
  || fail "--regserver does not name $prefix/bin/nbalarm"

for page in nbalarm nbdde nbcom nbuser; do
  man_page=$prefix/share/man/man1/$page.1.gz
  [ -s "$man_page" ] || { fail "no man page $page"; continue; }
  # groff warns of bad requests; an unfilled @placeholder@ would also show.
  text=$(zcat "$man_page" | groff -man -Tutf8 -ww -z 2>&1) || true
  [ -z "$text" ] || fail "groff warns on $page.1: $text"
  zgrep -q '@[A-Z_]*@' "$man_page" && fail "unfilled placeholder in $page.1"
  # Every option the program's --help lists has its entry in the man page.
  options=$("$prefix/bin/$page" --help 2>/dev/null | grep -oE '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+$' || true)
  [ -n "$options" ] || fail "$page --help listed no options"
  for option in $options; do
    zgrep -qF -- "$(printf '%s' "$option" | sed 's/-/\\-/g')" "$man_page" \
      || fail "$page.1 does not describe $option"
  done
done
[ -s "$prefix/share/nbalarm/manual/index.html" ] || fail "no manual where the Help command looks"
[ -s "$prefix/share/doc/nbalarm/examples/nimbrel.conf" ] || fail "no example suite configuration"
# Every docs/<page>.md that the installed README and example name is installed beside them.
for named in $(grep -ohE 'docs/[a-z0-9-]+\.md' "$prefix/share/doc/nbalarm/README.md" \
                 "$prefix/share/doc/nbalarm/examples/nimbrel.conf" | sort -u); do
  [ -s "$prefix/share/doc/nbalarm/$named" ] || fail "$named is named but not installed"
done

# The Debian package from the same build.
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/deb/nbalarm_*.deb 2>/dev/null || true)
if [ -z "$deb" ]; then
  fail "cpack made no nbalarm_*.deb"
else
  arch=$(dpkg --print-architecture)
  [ "$(basename "$deb")" = "nbalarm_${version}_${arch}.deb" ] || fail "package named $(basename "$deb")"
  [ "$(dpkg-deb --field "$deb" Package)" = nbalarm ] || fail "Package field"
  [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "Version field"
  [ "$(dpkg-deb --field "$deb" Architecture)" = "$arch" ] || fail "Architecture field"
  depends=$(dpkg-deb --field "$deb" Depends)
  for lib in libqt6core6 libqt6dbus6 libqt6widgets6 libtiff6 libgstreamer1.0-0; do
    [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
  done
  # Loaded at run time, so no library dependency names them.
  [[ "$depends" == *libqt6sql6-odbc* ]] || fail "Depends lacks libqt6sql6-odbc: $depends"
  [[ "$depends" == *libqt6sql6-sqlite* ]] || fail "Depends lacks libqt6sql6-sqlite: $depends"
  [[ "$(dpkg-deb --field "$deb" Recommends)" == *efax* ]] || fail "Recommends lacks efax"
  [[ "$(dpkg-deb --field "$deb" Suggests)" == *odbc-postgresql* ]] || fail "Suggests lacks odbc-postgresql"
  dpkg-deb -x "$deb" "$work/root"
  # The package's prefix is the build's (/usr from scripts/package); its unit names its program.
  packaged_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  packaged_unit=$work/root$packaged_prefix/lib/systemd/user/nbalarm.service
  grep -qx "ExecStart=$packaged_prefix/bin/nbalarm --service" "$packaged_unit" \
    || fail "the packaged unit does not start $packaged_prefix/bin/nbalarm"
  [ -x "$work/root$packaged_prefix/bin/nbalarm" ] || fail "the package lacks $packaged_prefix/bin/nbalarm"
  for f in bin/nbdde bin/nbcom bin/nbuser share/applications/nbalarm.desktop share/man/man1/nbalarm.1.gz \
           share/dbus-1/services/org.nimbrel.NBAlarm.service; do
    [ -e "$work/root$packaged_prefix/$f" ] || fail "the package lacks $packaged_prefix/$f"
  done
fi

[ $status -eq 0 ] && echo "install check passed ($prefix, $(basename "${deb:-none}"))"
exit $status
