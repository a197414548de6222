#!/usr/bin/env bash
# Builds the libraries of the Windows build (x86_64, mingw-w64) from Debian's own
# source packages, with the toolchain file the windows preset uses, into a cache
# folder outside the repository:
#
#   ${TOVIRA_WINDEPS:-$HOME/.cache/tovira/windows-deps}/<library>/{include,lib}
#
# Safe to run again: each library has a stamp holding a digest of its recipe (the
# recipe function below, the shared helpers, the toolchain file and the versions
# of the cross compiler), so a second run builds nothing and only a library whose
# recipe changed is rebuilt. Sources come only from `apt-get source` through a
# private sources list that names the Debian mirror this machine already uses;
# the machine's own apt configuration is never changed. Downloaded sources are
# kept, so a rebuild needs no network. Remove the folder to start over with the
# newest sources.
#
# Libraries: curl (HTTP and HTTPS only, TLS through Schannel), RE2, pugixml, fmt,
# libjpeg-turbo (TurboJPEG, SIMD), utf8proc, GoogleTest/GoogleMock, Boost.JSON
# and Boost.URL (their header-only sources compiled once). zlib is Debian's
# libz-mingw-w64-dev. Everything is static.
set -euo pipefail
shopt -s inherit_errexit

REPO="$(cd "$(dirname "$0")/.." && pwd)"
TOOLCHAIN="$REPO/cmake/toolchains/mingw-w64-x86_64.cmake"
ROOT="${TOVIRA_WINDEPS:-$HOME/.cache/tovira/windows-deps}"
JOBS="${TOVIRA_JOBS:-2}"
# Bump to rebuild every library after a change this script's digests cannot see.
RECIPE_VERSION=1
LIBRARIES=(zlib boost re2 pugixml fmt utf8proc libjpeg-turbo googletest curl)
DEBIAN_SUITE=bookworm

PACKAGES=(
  # cross toolchain and build tools
  g++-mingw-w64-x86-64-posix mingw-w64-tools cmake ninja-build nasm
  # unpacking Debian source packages
  dpkg-dev xz-utils
  # RE2's generated tables
  perl python3 unicode-data python3-six
  # libraries taken as they are
  libz-mingw-w64-dev libboost1.81-dev
  # the smoke program: Wine, a network namespace, a local TLS server
  wine wine64 iproute2 openssl
)

log() { echo "build-windows-deps: $*"; }

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

package_version() { dpkg-query -W -f='${Version}' "$1"; }

# The compiler, its C runtime and its binutils: a new one rebuilds everything.
toolchain_identity() {
  local p
  for p in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix-runtime \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 nasm; do
    echo "$p $(package_version "$p" 2>/dev/null || echo none)"
  done
}

# Everything a library's build depends on, as one digest.
recipe_digest() {
  local lib=$1
  {
    echo "recipe $RECIPE_VERSION"
    declare -f "recipe_$lib" cmake_build unpack installed
    # Its settings, not its comments.
    grep -v -E '^[[:space:]]*(#|$)' "$TOOLCHAIN"
    toolchain_identity
    case $lib in
      zlib) package_version libz-mingw-w64-dev ;;
      boost) package_version libboost1.81-dev ;;
      curl) package_version libz-mingw-w64-dev ;;
      re2) package_version unicode-data ;;
    esac
  } | sha256sum | cut -d' ' -f1
}

# Private apt state: the machine's mirror for this suite, as a deb-src line.
APT_DIR="$ROOT/sources/apt"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$APT_DIR/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$APT_DIR/lists"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
)
# As root the download cannot drop to the _apt user inside a folder of root's.
if [[ $(id -u) -eq 0 ]]; then APT_OPTS+=(-o APT::Sandbox::User=root); fi

# The Debian source package of each library built from source.
declare -A SOURCE_PACKAGE=(
  [re2]=re2 [pugixml]=pugixml [fmt]=fmtlib [utf8proc]=utf8proc
  [libjpeg-turbo]=libjpeg-turbo [googletest]=googletest [curl]=curl
)

debian_mirror() {
  if [[ -n "${TOVIRA_DEBIAN_MIRROR:-}" ]]; then
    echo "$TOVIRA_DEBIAN_MIRROR"
    return
  fi
  # shellcheck disable=SC2016 # the format is apt's, not the shell's
  apt-get indextargets --format '$(REPO_URI)' "Release: $DEBIAN_SUITE" "Created-By: Packages" |
    head -n 1
}

source_dsc() {
  local f
  for f in "$ROOT/sources/${1}"_*.dsc; do
    if [[ -e "$f" ]]; then
      echo "$f"
      break
    fi
  done
}

# Downloads the source packages not downloaded yet, reading the index once.
download_sources() {
  local pkg missing=() mirror
  for pkg in "$@"; do
    if [[ -z "$(source_dsc "$pkg")" ]]; then missing+=("$pkg"); fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  mirror="$(debian_mirror)"
  if [[ -z "$mirror" ]]; then
    log "no '$DEBIAN_SUITE' repository in this machine's apt configuration; set TOVIRA_DEBIAN_MIRROR"
    exit 1
  fi
  mkdir -p "$APT_DIR/lists/partial"
  echo "deb-src $mirror $DEBIAN_SUITE main" >"$APT_DIR/sources.list"
  log "downloading ${missing[*]} from $mirror $DEBIAN_SUITE"
  if ! { apt-get "${APT_OPTS[@]}" -q update &&
    (cd "$ROOT/sources" && apt-get "${APT_OPTS[@]}" -q source --download-only "${missing[@]}"); } \
    >"$ROOT/logs/apt.log" 2>&1; then
    tail -n 20 "$ROOT/logs/apt.log"
    log "downloading sources FAILED, see $ROOT/logs/apt.log"
    exit 1
  fi
}

# Unpacks a source package with Debian's patches applied into $SRC and records
# its version.
unpack() {
  local pkg=$1 dsc version
  dsc="$(source_dsc "$pkg")"
  version="$(basename "$dsc" .dsc)"
  echo "${version#"${pkg}"_}" >"$WORK/version"
  SRC="$WORK/src"
  dpkg-source -x "$dsc" "$SRC"
}

# Configures, builds and installs the CMake project in $1 into $PREFIX.
cmake_build() {
  local src=$1
  shift
  cmake -S "$src" -B "$WORK/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF \
    "$@"
  cmake --build "$WORK/build" -j "$JOBS"
  cmake --install "$WORK/build"
}

# Fails the recipe unless every named file (relative to $PREFIX) was installed.
installed() {
  local f
  for f in "$@"; do
    [[ -f "$PREFIX/$f" ]] || { echo "missing after install: $PREFIX/$f"; return 1; }
  done
}

# zlib is Debian's own build: only its version enters curl's digest.
recipe_zlib() {
  test -f /usr/x86_64-w64-mingw32/lib/libz.a
  echo "$(package_version libz-mingw-w64-dev) (libz-mingw-w64-dev)" >"$WORK/version"
}

# Boost stays header-only: the compiler reaches it through a folder that holds
# only a link to /usr/include/boost (never /usr/include, which holds glibc), and
# JSON and URL compile their src.hpp once into a static library each.
recipe_boost() {
  mkdir -p "$PREFIX/include" "$WORK/src"
  ln -s /usr/include/boost "$PREFIX/include/boost"
  echo '#include <boost/json/src.hpp>' >"$WORK/src/json.cpp"
  echo '#include <boost/url/src.hpp>' >"$WORK/src/url.cpp"
  cat >"$WORK/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(boost_header_only_sources LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_EXTENSIONS OFF)
foreach(lib json url)
  add_library(boost_${lib} STATIC ${lib}.cpp)
  target_include_directories(boost_${lib} SYSTEM PRIVATE "${CMAKE_INSTALL_PREFIX}/include")
  install(TARGETS boost_${lib} ARCHIVE DESTINATION lib)
endforeach()
EOF
  cmake_build "$WORK/src"
  installed include/boost/version.hpp lib/libboost_json.a lib/libboost_url.a
  echo "$(package_version libboost1.81-dev) (libboost1.81-dev)" >"$WORK/version"
}

# Debian's +dfsg tarball leaves out RE2's generated tables; its patch points the
# generator at the unicode-data package.
recipe_re2() {
  unpack re2
  (
    cd "$SRC"
    perl re2/make_perl_groups.pl >re2/perl_groups.cc
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  )
  cmake_build "$SRC" -DRE2_BUILD_TESTING=OFF
  installed include/re2/re2.h lib/libre2.a lib/cmake/re2/re2Config.cmake
}

recipe_pugixml() {
  unpack pugixml
  cmake_build "$SRC"
  installed include/pugixml.hpp lib/libpugixml.a lib/cmake/pugixml/pugixml-config.cmake
}

recipe_fmt() {
  unpack fmtlib
  cmake_build "$SRC" -DFMT_TEST=OFF -DFMT_DOC=OFF
  installed include/fmt/format.h lib/libfmt.a lib/cmake/fmt/fmt-config.cmake
}

recipe_utf8proc() {
  unpack utf8proc
  cmake_build "$SRC"
  installed include/utf8proc.h lib/libutf8proc.a
}

# The SIMD code needs nasm; without it the build would silently be slower.
recipe_libjpeg-turbo() {
  unpack libjpeg-turbo
  cmake_build "$SRC" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON \
    -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON
  # The command-line tools are not needed.
  rm -rf "${PREFIX:?}/bin" "${PREFIX:?}/share"
  installed include/turbojpeg.h lib/libturbojpeg.a lib/cmake/libjpeg-turbo/libjpeg-turboConfig.cmake
}

recipe_googletest() {
  unpack googletest
  cmake_build "$SRC" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  installed include/gmock/gmock.h lib/libgtest.a lib/libgtest_main.a lib/libgmock.a lib/cmake/GTest/GTestConfig.cmake
}

# HTTP and HTTPS only, TLS through Schannel and the Windows certificate store
# (no OpenSSL, no certificate bundle), zlib for compressed replies.
recipe_curl() {
  unpack curl
  cmake_build "$SRC" \
    -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF \
    -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_ZLIB=ON \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a
  rm -rf "${PREFIX:?}/bin" "${PREFIX:?}/share"
  installed include/curl/curl.h lib/libcurl.a lib/cmake/CURL/CURLConfig.cmake
}

library_is_current() {
  local stamp="$ROOT/stamps/$1"
  [[ -f "$stamp" && "$(head -n 1 "$stamp")" == "$(recipe_digest "$1")" ]]
}

build_library() {
  local lib=$1 digest logfile started rc
  digest="$(recipe_digest "$lib")"
  started=$SECONDS
  logfile="$ROOT/logs/$lib.log"
  PREFIX="$ROOT/$lib"
  WORK="$ROOT/work/$lib"
  rm -f "$ROOT/stamps/$lib"
  rm -rf "$PREFIX" "$WORK"
  mkdir -p "$WORK"
  log "$lib: building (log in $logfile)"
  # The recipe runs in a subshell outside any condition with errexit on, so it
  # stops at its first failing command; it starts in its work folder, so a path
  # that a build takes as relative lands there.
  set +e
  (
    set -e
    cd "$WORK"
    "recipe_$lib"
  ) >"$logfile" 2>&1
  rc=$?
  set -e
  if [[ $rc -ne 0 ]]; then
    tail -n 30 "$logfile"
    log "$lib: FAILED, see $logfile"
    exit 1
  fi
  printf '%s\n%s\n' "$digest" "$(cat "$WORK/version")" >"$ROOT/stamps/$lib"
  rm -rf "$WORK"
  log "$lib $(sed -n 2p "$ROOT/stamps/$lib"): built in $((SECONDS - started)) s"
}

main() {
  install_packages
  mkdir -p "$ROOT/stamps" "$ROOT/logs" "$ROOT/sources"
  # One build at a time per cache folder.
  exec 9>"$ROOT/.lock"
  flock 9
  local started=$SECONDS lib stale=() packages=()
  for lib in "${LIBRARIES[@]}"; do
    if library_is_current "$lib"; then
      log "$lib $(sed -n 2p "$ROOT/stamps/$lib"): up to date"
    else
      stale+=("$lib")
      if [[ -n "${SOURCE_PACKAGE[$lib]:-}" ]]; then packages+=("${SOURCE_PACKAGE[$lib]}"); fi
    fi
  done
  download_sources "${packages[@]}"
  for lib in "${stale[@]}"; do
    build_library "$lib"
  done
  rm -rf "$ROOT/work"
  log "done in $((SECONDS - started)) s: $ROOT"
}

main "$@"
