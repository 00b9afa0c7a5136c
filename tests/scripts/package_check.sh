#!/usr/bin/env bash
# Checks the Debian package that CPack builds from a build tree, made as scripts/package makes it
# (prefix /usr):
#   lintian  Debian's package checker reports nothing (the tags the package overrides are each
#            explained in docs/packaging.md), and the changelog's newest entry is this version.
#   install  the package goes into a fresh Debian root (debootstrap, minbase) with its Depends
#            only: there every program starts, the installed example configuration passes
#            --check-config, QtSql loads its ODBC driver and the docs are in place. Then the
#            package's Recommends go in: efax is on the PATH a fax job searches, and the
#            sound alerts' GStreamer plugins are there.
# The base root and the downloaded packages are kept in BUILD_DIR/pkgroot-cache: only the first
# run downloads (about 200 MB). The root's sources are this machine's Debian sources.
# Exits 77 (skipped) without lintian, or without debootstrap or root for the install.
# Usage: package_check.sh BUILD_DIR VERSION QSQL_DRIVER_PROBE lintian|install
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
probe=$3
mode=$4
docs=$(cd "$(dirname "$0")/../../docs" && pwd)
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

case "$mode" in
  lintian)
    command -v lintian >/dev/null || { echo "lintian is not installed: skipped"; exit 77; }
    work=$(mktemp -d /tmp/nbalarm-package.XXXXXX)
    ;;
  install)
    command -v debootstrap >/dev/null || { echo "debootstrap is not installed: skipped"; exit 77; }
    [ "$(id -u)" -eq 0 ] || { echo "not root (chroot and debootstrap need it): skipped"; exit 77; }
    cache=$build/pkgroot-cache
    mkdir -p "$cache/archives"
    # A root left by a run that was killed (the tests that build packages run one at a time).
    rm -rf "$cache"/run.*
    # In the cache's file system, so that the kept packages are linked in, not copied.
    work=$(mktemp -d "$cache/run.XXXXXX")
    ;;
  *)
    echo "usage: $0 BUILD_DIR VERSION QSQL_DRIVER_PROBE lintian|install" >&2
    exit 2
    ;;
esac
bus_pid=
trap '[ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

(cd "$build" && cpack -G DEB -B "$work/deb" -D CPACK_PACKAGING_INSTALL_PREFIX=/usr \
  >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }
deb=$(ls "$work"/deb/nbalarm_*.deb)

if [ "$mode" = lintian ]; then
  # Every level: errors, warnings, infos, pedantic and experimental tags.
  said=$(lintian --display-info --pedantic --display-experimental "$deb" 2>/dev/null || true)
  tags=$(grep -E '^[EWIPX]: ' <<<"$said" || true)
  [ -z "$tags" ] || fail "lintian reports:"$'\n'"$tags"
  dpkg-deb -x "$deb" "$work/root"
  overrides=$work/root/usr/share/lintian/overrides/nbalarm
  [ -s "$overrides" ] || fail "the package has no lintian overrides file"
  for tag in $(grep -vE '^(#|$)' "$overrides" 2>/dev/null | awk '{print $2}' | sort -u); do
    # A row of the table of overridden tags.
    grep -qF "| \`$tag\` " "$docs/packaging.md" || fail "the override of $tag is not explained in docs/packaging.md"
  done
  newest=$(zcat "$work/root/usr/share/doc/nbalarm/changelog.gz" | dpkg-parsechangelog -l - -S Version)
  [ "$newest" = "$version" ] || fail "the changelog's newest entry is $newest, not $version"
  [ $status -eq 0 ] && echo "lintian finds nothing in $(basename "$deb")"
  exit $status
fi

# The base root: Debian's minimal system with this machine's Debian sources and their lists.
arch=$(dpkg --print-architecture)
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=$(apt-get indextargets --format '$(ORIGIN)|$(REPO_URI)|$(RELEASE)|$(COMPONENT)' \
            'Identifier: Packages' "Architecture: $arch" | awk -F'|' '$1 == "Debian" {print "deb", $2, $3, $4}' | sort -u)
mirror=$(awk -v suite="$codename" '$3 == suite {print $2; exit}' <<<"$sources")
[ -n "$mirror" ] || { echo "FAIL: no Debian $codename source in this machine's apt sources" >&2; exit 1; }
root=$work/root
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
base=$cache/$codename-$arch-minbase.tar
started=$SECONDS
if [ ! -s "$base" ]; then
  debootstrap --variant=minbase --arch="$arch" "$codename" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 \
    || { tail -20 "$work/debootstrap.log" >&2; echo "FAIL: debootstrap $codename $mirror failed" >&2; exit 1; }
  printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
  in_root apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; echo "FAIL: apt-get update" >&2; exit 1; }
  in_root apt-get clean
  tar -C "$root" --numeric-owner -cf "$base.tmp" . && mv "$base.tmp" "$base"
  echo "base root made in $((SECONDS - started)) s: $base"
else
  mkdir "$root"
  tar -C "$root" --numeric-owner -xpf "$base"
  # Newer lists when the mirror answers; offline, the kept lists and packages may do.
  in_root apt-get update -q >"$work/apt.log" 2>&1 || echo "apt-get update failed: the kept lists are used"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
# No service a package installs may start.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp -l "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
keep_packages() {
  in_root apt-get autoclean -q >/dev/null 2>&1 || true
  rm -rf "$cache/archives.old"
  mv "$cache/archives" "$cache/archives.old"
  mkdir "$cache/archives"
  cp -l "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true
  rm -rf "$cache/archives.old"
}

# The package with its Depends only: what a site gets with --no-install-recommends.
cp "$deb" "$root/tmp/"
if ! in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1; then
  tail -30 "$work/install.log" >&2
  echo "FAIL: the package does not install with its Depends" >&2
  exit 1
fi
keep_packages
echo "installed with its Depends: $(grep -c '^Setting up' "$work/install.log") packages"

out=$(in_root nbalarm --version 2>&1) || fail "nbalarm --version exited $?: $out"
[[ "$out" == *"$version"* ]] || fail "nbalarm --version printed '$out'"
for tool in nbdde nbcom nbuser; do
  out=$(in_root "$tool" --help 2>&1) || fail "$tool --help exited $?: $out"
done
# The example configuration as installed, copied where every user's console finds it.
mkdir -p "$root/etc/nimbrel" "$root/srv/nimbrel"
cp "$root/usr/share/doc/nbalarm/examples/nimbrel.conf" "$root/etc/nimbrel/nimbrel.conf"
# --check-config also asks for the suite bus: a bus of the test listens inside the root.
mkdir -p "$root/run/nimbrel"
bus_pid=$(dbus-daemon --session --fork --print-pid=1 \
  --address="unix:path=$root/run/nimbrel/bus" 2>/dev/null) || fail "no dbus-daemon for the root"
out=$(in_root NIMBREL_BUS_ADDRESS=unix:path=/run/nimbrel/bus nbalarm --check-config 2>&1) \
  || fail "nbalarm --check-config exited $?: $out"
[[ "$out" == *"No problems found."* ]] || fail "nbalarm --check-config: $out"
cp "$probe" "$root/tmp/qsql_driver_probe"
out=$(in_root /tmp/qsql_driver_probe 2>&1) && echo "QtSql in the root: $out" || fail "QtSql's ODBC or SQLite driver: $out"
# The unit and the bus activation start a program that is there.
for file in lib/systemd/user/nbalarm.service share/dbus-1/services/org.nimbrel.NBAlarm.service; do
  program=$(grep -oE '^(ExecStart|Exec)=[^ ]+' "$root/usr/$file" | cut -d= -f2)
  [ -x "$root$program" ] || fail "$file starts $program, which is not installed"
done
# The docs the README, the example configuration and the man page point to.
doc=$root/usr/share/doc/nbalarm
for f in README.md copyright changelog.gz examples/nimbrel.conf; do
  [ -s "$doc/$f" ] || fail "no /usr/share/doc/nbalarm/$f"
done
named=$( (cat "$doc/README.md" "$doc/examples/nimbrel.conf"; zcat "$root/usr/share/man/man1/"*.1.gz) \
           | grep -oE 'docs/[a-z0-9-]+\.md' | sort -u)
[ -n "$named" ] || fail "the README names no docs/ page"
for page in $named; do
  [ -s "$doc/$page" ] || fail "$page is named but not in /usr/share/doc/nbalarm"
done

# The Recommends, as apt installs them with the package by default.
recommends=$(dpkg-deb --field "$deb" Recommends | tr ',' '\n' | sed 's/|.*//; s/(.*)//' | xargs)
if ! in_root apt-get install -y -q --no-install-recommends $recommends >"$work/recommends.log" 2>&1; then
  tail -30 "$work/recommends.log" >&2
  fail "the Recommends ($recommends) do not install"
fi
keep_packages
echo "installed its Recommends ($recommends): $(grep -c '^Setting up' "$work/recommends.log") packages"
# A fax job starts "efax" from the PATH of the user's service manager.
in_root sh -c 'command -v efax' >/dev/null || fail "efax is not on the PATH with the Recommends"
# It starts (its usage ends with exit status 2).
out=$(in_root efax -h 2>&1) || true
[[ "$out" == *"efax v"* ]] || fail "efax does not start: $out"
for plugin in libgstplayback.so libgstwavparse.so; do
  [ -n "$(find "$root/usr/lib" -name "$plugin" -path '*gstreamer-1.0*')" ] || fail "no GStreamer plugin $plugin with the Recommends"
done

[ $status -eq 0 ] && echo "clean install passed in $((SECONDS - started)) s ($(basename "$deb"), $codename)"
exit $status
