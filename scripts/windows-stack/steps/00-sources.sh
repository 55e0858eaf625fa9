#!/bin/bash
# Downloads the pinned Debian source packages through a private deb-src list (the system's
# apt configuration is left alone), unpacks them and applies Debian's patch series.
set -euo pipefail; . "$RECIPE/env.sh"
apt_dir=$STACK/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$SRC" "$BLD" "$PREFIX"
# The source counterparts of the system's Debian archives, in whichever format it has them.
rm -f "$apt_dir/src.sources" "$apt_dir/src.list"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt_dir/src.sources"
else
  sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    2>/dev/null >"$apt_dir/src.list" || true
  [ -s "$apt_dir/src.list" ] || { echo "no Debian archive in the system's apt sources"; exit 1; }
fi
A=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir"
   -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache")
apt-get "${A[@]}" -q update
cd "$SRC"
while read -r pkg ver tree; do
  case "$pkg" in ''|\#*) continue;; esac
  apt-get "${A[@]}" -q source --download-only "$pkg=$ver"
  upstream=${ver%-*}
  rm -rf "$tree" "$tree.tmp"; mkdir "$tree.tmp"
  tar xf "${pkg}_${upstream}.orig.tar."?z -C "$tree.tmp"
  mv "$tree.tmp/$tree" "$tree"; rmdir "$tree.tmp"
  # glib ships the Unicode data as a second orig tarball.
  for extra in "${pkg}_${upstream}".orig-*.tar.*; do
    [ -e "$extra" ] || continue
    case "$extra" in *.asc) continue;; esac
    sub=${extra#*.orig-}; sub=${sub%%.tar.*}; mkdir -p "$tree/$sub"; tar xf "$extra" -C "$tree/$sub"
  done
  applied=0 skipped=0
  if [ -e "${pkg}_${ver}.diff.gz" ]; then
    zcat "${pkg}_${ver}.diff.gz" | patch -d "$tree" -p1 -s --no-backup-if-mismatch
    applied=1
  else
    tar xJf "${pkg}_${ver}.debian.tar.xz" -C "$tree"
    if [ -f "$tree/debian/patches/series" ]; then
      while read -r p _; do
        case "$p" in ''|\#*) continue;; esac
        skip=0
        while read -r spkg spat _; do
          case "$spkg" in ''|\#*) continue;; esac
          # shellcheck disable=SC2254
          if [ "$spkg" = "$pkg" ]; then case "$p" in $spat) skip=1;; esac; fi
        done <"$RECIPE/skipped-patches.txt"
        if [ $skip = 1 ]; then skipped=$((skipped + 1)); continue; fi
        patch -d "$tree" -p1 -s --no-backup-if-mismatch <"$tree/debian/patches/$p" \
          || { echo "patch $pkg $p does not apply"; exit 1; }
        applied=$((applied + 1))
      done <"$tree/debian/patches/series"
    fi
  fi
  echo "source $pkg $ver: $applied Debian patches applied, $skipped skipped"
done <"$RECIPE/sources.txt"
sed "s|@PREFIX@|$PREFIX|" "$RECIPE/cross.ini.in" >"$CROSS"
