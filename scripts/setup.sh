#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build and test both
# targets, and cross-builds OpenSSL for the Windows build into a cache outside
# the work tree (keyed by the Debian package version, so a rerun costs seconds).
set -euo pipefail

CACHE_ROOT="${NORVEX_CACHE:-$HOME/.cache/norvex}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

PKGS=(
  g++ cmake ninja-build ccache pkg-config dpkg-dev curl ca-certificates
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine socat wrk nginx-light
  xvfb xdotool imagemagick
  libboost-dev libcli11-dev libspdlog-dev libfmt-dev libssl-dev
  googletest libgtest-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- OpenSSL for mingw-w64, from Debian's own source package -----------------
ssl_version=$(dpkg-query -W -f='${Version}' libssl-dev)
SSL_PREFIX="$CACHE_ROOT/openssl-mingw64-$ssl_version"
if [ ! -f "$SSL_PREFIX/lib/libssl.a" ]; then
  echo "setup: cross-building OpenSSL $ssl_version for mingw-w64"
  work=$(mktemp -d)
  chmod 755 "$work"
  srcfile=/etc/apt/sources.list.d/norvex-deb-src.sources
  cleanup() {
    $SUDO rm -f "$srcfile"
    $SUDO apt-get update -qq || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  # Same archive and key as the machine's own Debian stanza, source packages only.
  stanza=$(awk 'BEGIN{RS=""} /debian-archive-keyring/ && /deb.debian.org\/debian$|deb.debian.org\/debian\n/ {print; exit}' /etc/apt/sources.list.d/debian.sources)
  uris=$(printf '%s\n' "$stanza" | sed -n 's/^URIs: *//p' | head -1)
  keyring=$(printf '%s\n' "$stanza" | sed -n 's/^Signed-By: *//p' | head -1)
  [ -n "$uris" ] || uris=http://deb.debian.org/debian
  [ -n "$keyring" ] || keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: %s\n' \
    "$uris" "$keyring" | $SUDO tee "$srcfile" >/dev/null
  $SUDO apt-get update -qq
  # The installed version when the archive still has its source, else the
  # newest source the archive offers (same 3.0 series).
  (cd "$work" && { apt-get source --download-only -qq "openssl=$ssl_version" >/dev/null 2>&1 \
     || apt-get source --download-only -qq openssl >/dev/null 2>&1; })
  (cd "$work" && dpkg-source -x ./openssl_*.dsc src >/dev/null)
  (cd "$work/src" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
       no-shared no-tests --prefix="$SSL_PREFIX.tmp" --libdir=lib >/dev/null \
     && make -j"$(nproc)" build_libs >/dev/null 2>&1 && make install_dev >/dev/null)
  rm -rf "$SSL_PREFIX"
  mv "$SSL_PREFIX.tmp" "$SSL_PREFIX"
  trap - EXIT
  cleanup
fi
ln -sfn "$SSL_PREFIX" "$CACHE_ROOT/openssl-mingw64"

# --- header-only libraries for the cross compiler -----------------------------
# Only these header trees, never /usr/include itself (glibc headers).
INC="$CACHE_ROOT/mingw-include"
mkdir -p "$INC"
for d in boost CLI spdlog fmt; do
  [ -e "/usr/include/$d" ] && ln -sfn "/usr/include/$d" "$INC/$d"
done
echo "setup: done (cache $CACHE_ROOT)"
