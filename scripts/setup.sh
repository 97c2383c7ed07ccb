#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine needs, in parts, so that each command
# waits only for what it uses:
#   run    the native driver alone: compiler, CMake, Ninja, ccache and the
#          libraries it links (scripts/run.sh)
#   test   run + everything the tests of both targets use: googletest, Python,
#          curl and the openssl command (whole-program tests), the mingw-w64
#          cross compiler, Wine, Xvfb and ImageMagick (the Windows build and
#          its tests), the fuzz part, and OpenSSL cross-built for mingw-w64
#          into a cache outside the work tree, keyed by the Debian package
#          version so that a rerun costs seconds (scripts/test.sh)
#   fuzz   clang with libFuzzer (scripts/fuzz.sh)
#   bench  run + wrk, nginx, Google Benchmark and nlohmann-json
#          (bench/bench-http.sh, bench/bench-json.sh)
# Usage: scripts/setup.sh [PART...]   (no part: test and bench)
set -euo pipefail

CACHE_ROOT="${NORVEX_CACHE:-$HOME/.cache/norvex}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

RUN_PKGS=(g++ cmake ninja-build ccache libboost-dev libcli11-dev libfmt-dev libssl-dev)
# googletest: the sources under /usr/src/googletest, built by both targets'
# test trees. dpkg-dev: dpkg-source for the OpenSSL cross-build.
TEST_PKGS=(googletest python3 curl openssl
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb imagemagick dpkg-dev make perl)
FUZZ_PKGS=(clang libclang-rt-14-dev)
# googletest too: bench/bench-http.sh builds the linux preset, tests included.
BENCH_PKGS=(googletest python3 curl wrk nginx-light libbenchmark-dev nlohmann-json3-dev)

parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(test bench)
pkgs=()
cross=0
for part in "${parts[@]}"; do
  case "$part" in
    run) pkgs+=("${RUN_PKGS[@]}") ;;
    test) pkgs+=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}" "${FUZZ_PKGS[@]}"); cross=1 ;;
    fuzz) pkgs+=("${FUZZ_PKGS[@]}") ;;
    bench) pkgs+=("${RUN_PKGS[@]}" "${BENCH_PKGS[@]}") ;;
    all) pkgs+=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}" "${FUZZ_PKGS[@]}" "${BENCH_PKGS[@]}"); cross=1 ;;
    *) echo "setup: unknown part '$part' (parts: run test fuzz bench all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${pkgs[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # The machine may be shared: wait for another apt run instead of failing.
  apt_wait=(-o DPkg::Lock::Timeout=600)
  $SUDO apt-get "${apt_wait[@]}" update -qq
  # Recommends stay out: for Wine and ImageMagick they add over a gigabyte
  # that nothing here uses.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get "${apt_wait[@]}" install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

if [ "$cross" = 0 ]; then
  echo "setup: done (${parts[*]})"
  exit 0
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
for d in boost CLI fmt; do
  [ -e "/usr/include/$d" ] || { echo "setup: /usr/include/$d is missing" >&2; exit 1; }
  ln -sfn "/usr/include/$d" "$INC/$d"
done
echo "setup: done (${parts[*]}; cache $CACHE_ROOT)"
