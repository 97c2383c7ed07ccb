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
#   fuzz   run + clang with libFuzzer (scripts/fuzz.sh builds the libraries
#          with the project's CMake)
#   bench  run + wrk, nginx, valgrind, Google Benchmark and nlohmann-json
#          (bench/bench-http.sh, bench/bench-health-instructions.sh,
#          bench/bench-json.sh)
# Usage: scripts/setup.sh [PART...]   (no part: test and bench)
set -euo pipefail

CACHE_ROOT="${NORVEX_CACHE:-$HOME/.cache/norvex}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# ca-certificates: the public roots compiled into the cloud link's trust list;
# python3 runs scripts/gen_tls_roots.py, which turns them into a source file.
RUN_PKGS=(g++ cmake ninja-build ccache libboost-dev libcli11-dev libfmt-dev libssl-dev ca-certificates python3)
# googletest: the sources under /usr/src/googletest, built by both targets'
# test trees. dpkg-dev: dpkg-source for the OpenSSL cross-build.
TEST_PKGS=(googletest python3 curl openssl
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine xvfb imagemagick dpkg-dev make perl)
# clang and its libFuzzer runtime; the rest comes with the run part.
FUZZ_PKGS=(clang libclang-rt-14-dev)
# googletest too: bench/bench-http.sh builds the linux preset, tests included.
BENCH_PKGS=(googletest python3 curl wrk nginx-light libbenchmark-dev nlohmann-json3-dev valgrind)

parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(test bench)
pkgs=()
cross=0
for part in "${parts[@]}"; do
  case "$part" in
    run) pkgs+=("${RUN_PKGS[@]}") ;;
    test) pkgs+=("${RUN_PKGS[@]}" "${TEST_PKGS[@]}" "${FUZZ_PKGS[@]}"); cross=1 ;;
    fuzz) pkgs+=("${RUN_PKGS[@]}" "${FUZZ_PKGS[@]}") ;;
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

# The machine's own Debian stanza for this release's main component, written
# again as a deb-src stanza: same URIs, suites and key. deb822 files first
# (Debian 12's default), then one-line sources.list entries. Among several
# candidates, one signed by the Debian archive keyring wins.
debian_src_stanza() {
  local codename=$1 f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    cat "$f"
    printf '\n\n'
  done | awk -v codename="$codename" '
    function has(list, word,    n, i, w) {
      n = split(list, w, /[ \t\n]+/)
      for (i = 1; i <= n; i++) if (w[i] == word) return 1
      return 0
    }
    function flush(    i, text, key) {
      if (n > 0 && has(v["types"], "deb") && has(v["suites"], codename) &&
          has(v["components"], "main") && tolower(v["enabled"]) != "no") {
        text = ""
        for (i = 1; i <= n; i++) {
          key = tolower(line[i]); sub(/:.*/, "", key)
          text = text (key == "types" ? "Types: deb-src" : line[i]) "\n"
        }
        if (v["signed-by"] ~ /debian-archive-keyring/ && !keyed) { best = text; keyed = 1 }
        else if (best == "") best = text
      }
      n = 0; last = ""; delete v
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { line[++n] = $0; if (last != "") v[last] = v[last] "\n" $0; next }
    {
      line[++n] = $0
      last = tolower($0); sub(/:.*/, "", last)
      val = $0; sub(/^[^:]*:[ \t]*/, "", val)
      v[last] = val
    }
    END { flush(); printf "%s", best }'
}
debian_src_line() {
  local codename=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && cat "$f"
    echo
  done | awk -v codename="$codename" '
    { sub(/#.*/, "") }
    $1 != "deb" { next }
    {
      i = 2; key = ""
      if ($2 ~ /^\[/) {
        # Options: [ key=value ... ], spaces after "[" and before "]" allowed.
        for (; i <= NF; i++) {
          o = $i; gsub(/\[|\]/, "", o)
          if (o ~ /^signed-by=/) { key = o; sub(/^signed-by=/, "", key) }
          if ($i ~ /\]$/) { i++; break }
        }
      }
      uri = $i; suite = $(i + 1); main = 0
      for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
      if (suite != codename || !main) next
      text = "Types: deb-src\nURIs: " uri "\nSuites: " suite "\nComponents: main\n"
      if (key != "") text = text "Signed-By: " key "\n"
      if (key ~ /debian-archive-keyring/ && !keyed) { best = text; keyed = 1 }
      else if (best == "") best = text
    }
    END { printf "%s", best }'
}

ssl_version=$(dpkg-query -W -f='${Version}' libssl-dev)
SSL_PREFIX="$CACHE_ROOT/openssl-mingw64-$ssl_version"
mkdir -p "$CACHE_ROOT"
# One cross-build at a time per cache: a second run waits and then finds it made.
exec 8>"$CACHE_ROOT/.openssl.lock"
flock 8
if [ ! -f "$SSL_PREFIX/lib/libssl.a" ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "setup: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
  stanza=$(debian_src_stanza "$codename")
  [ -n "$stanza" ] || stanza=$(debian_src_line "$codename")
  if [ -z "$stanza" ]; then
    echo "setup: no Debian '$codename' stanza with component 'main' in /etc/apt/sources.list.d/*.sources" \
         "or /etc/apt/sources.list; the OpenSSL cross-build takes its source package from there" >&2
    exit 1
  fi
  echo "setup: cross-building OpenSSL $ssl_version for mingw-w64"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # quietly <dir> <command...>: the command's output only when it fails.
  quietly() {
    local dir=$1
    shift
    if ! (cd "$dir" && "$@") >"$work/out.log" 2>&1; then
      cat "$work/out.log" >&2
      echo "setup: failed in $dir: $*" >&2
      return 1
    fi
  }
  # A private apt state for the source index: the machine's own configuration
  # and package lists stay untouched, and nothing is left to undo.
  mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/dl"
  printf '%s\n' "$stanza" >"$work/sources.list.d/deb-src.sources"
  # As root, apt fetches as its own unprivileged user, which must reach and
  # write the download folder.
  chmod 755 "$work"
  if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work/dl"
  fi
  apt_src=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/sources.list.d"
           -o Dir::State::Lists="$work/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  quietly "$work" apt-get "${apt_src[@]}" update -qq
  # The installed version when the archive still has its source, else the
  # newest source the archive offers (same 3.0 series).
  (cd "$work/dl" && apt-get "${apt_src[@]}" source --download-only -qq "openssl=$ssl_version" >/dev/null 2>&1) \
    || quietly "$work/dl" apt-get "${apt_src[@]}" source --download-only -qq openssl
  # apt has checked the files against the signed index; dpkg-source's own
  # check of the uploader's signature needs a keyring this machine lacks and
  # only warns.
  quietly "$work/dl" dpkg-source -x "$(ls "$work"/dl/openssl_*.dsc | head -1)" "$work/src"
  rm -rf "$SSL_PREFIX.tmp"
  quietly "$work/src" ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- \
    no-shared no-tests --prefix="$SSL_PREFIX.tmp" --libdir=lib
  quietly "$work/src" make -j"$(nproc)" build_libs
  quietly "$work/src" make install_dev
  rm -rf "$SSL_PREFIX"
  mv "$SSL_PREFIX.tmp" "$SSL_PREFIX"
  rm -rf "$work"
  trap - EXIT
fi
ln -sfn "$SSL_PREFIX" "$CACHE_ROOT/openssl-mingw64"
exec 8>&-

# --- header-only libraries for the cross compiler -----------------------------
# Only these header trees, never /usr/include itself (glibc headers).
INC="$CACHE_ROOT/mingw-include"
mkdir -p "$INC"
for d in boost CLI fmt; do
  [ -e "/usr/include/$d" ] || { echo "setup: /usr/include/$d is missing" >&2; exit 1; }
  ln -sfn "/usr/include/$d" "$INC/$d"
done
echo "setup: done (${parts[*]}; cache $CACHE_ROOT)"
