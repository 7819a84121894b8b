#!/usr/bin/env bash
# Builds the Windows program's libraries (zlib, OpenSSL, curl, Boost, GoogleTest) from Debian's
# source packages with the mingw-w64 toolchain, into a prefix outside the checkout, and proves
# them with a program linked against all of them. Prints the prefix on standard output.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: scripts/windows-libraries.sh [--check] [--keep-sources] [--help]

Builds zlib, OpenSSL 3.0, curl (HTTP and HTTPS only), Boost 1.74 (log, filesystem, thread,
date_time, system) and GoogleTest as static 32-bit Windows libraries, from Debian's source
packages with Debian's patches, using cmake/mingw-i686.cmake. Progress goes to standard error;
the prefix's path, the last line, to standard output:

    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
          -DMARNOCK_WINDOWS_PREFIX="$(scripts/windows-libraries.sh)"

The prefix is named by a key made of the source packages' versions, the compiler's version
and this script's and the toolchain file's contents. A complete prefix (its stamp file is
written last) is reused; a half-built one is removed and built again.

  --check         link the check program against an existing prefix again
  --keep-sources  keep the unpacked sources and build trees (about 850 MB) after a build
  --help          this text

Environment:
  MARNOCK_WINDOWS_CACHE  folder of the downloads, the builds and the prefixes
                         (default ${XDG_CACHE_HOME:-$HOME/.cache}/marnock-windows)
  MARNOCK_WINDOWS_LIBS   the prefix itself, in place of CACHE/<key>

Installs what it needs through scripts/install-deps.sh windows (root or sudo).
EOF
}

check_again=0
keep_sources=0
for argument in "$@"; do
    case "$argument" in
        --check) check_again=1 ;;
        --keep-sources) keep_sources=1 ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "windows-libraries: unknown option '$argument' (see --help)" >&2
            exit 2
            ;;
    esac
done

checkout=$(cd "$(dirname "$0")/.." && pwd)
script="$checkout/scripts/windows-libraries.sh"
toolchain="$checkout/cmake/mingw-i686.cmake"
triplet=i686-w64-mingw32
source_packages=(zlib openssl curl boost1.74)
# Windows' own DLLs: the only ones a finished program may import.
system_dlls='^(kernel32|user32|gdi32|advapi32|ws2_32|mswsock|crypt32|bcrypt|msvcrt|shell32|ole32|oleaut32|comctl32|comdlg32|shlwapi|version|secur32|iphlpapi|normaliz|wldap32|rpcrt4|userenv|ntdll|winmm|imm32|uuid|api-ms-win-.*)\.dll$'

say() { echo "windows-libraries: $*" >&2; }
fail() {
    say "$*"
    exit 1
}
now() { date +%s; }

"$checkout/scripts/install-deps.sh" windows >&2

cache=${MARNOCK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/marnock-windows}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
case "$cache/" in
    "$checkout"/*) fail "the cache $cache lies inside the checkout; choose another MARNOCK_WINDOWS_CACHE" ;;
esac

# --- Debian's source packages, through a deb-src list of our own --------------------------------
# The machine's apt sources stay as they are: the same archives, as deb-src, in a folder of ours.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
rm -f "$apt_dir/parts/"*
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # Only the Debian archive's stanzas, with their types turned into deb-src.
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
        "$file" >"$apt_dir/parts/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*debian.*)$/deb-src \1/p' "$file" \
        >"$apt_dir/parts/$(basename "$file")"
done
grep -qs . "$apt_dir/parts/"* || fail "no Debian archive found in the machine's apt sources"
apt_options=(
    -o "Dir::Etc::SourceParts=$apt_dir/parts" -o Dir::Etc::SourceList=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o Acquire::Languages=none -q
)

started=$(now)
say "updating the index of Debian's source packages ($apt_dir)"
apt-get "${apt_options[@]}" update >"$apt_dir/update.log" 2>&1 ||
    fail "apt-get update of the source index failed; see $apt_dir/update.log"

# Each source package at the newest version the archive really serves: an index may name a
# version whose files its mirror does not hold (yet), so older ones are tried in turn.
newest_first() {
    local sorted=() candidate i
    for candidate in "$@"; do
        i=${#sorted[@]}
        sorted+=("$candidate")
        while [ "$i" -gt 0 ] && dpkg --compare-versions "${sorted[i - 1]}" lt "$candidate"; do
            sorted[i]=${sorted[i - 1]}
            i=$((i - 1))
        done
        sorted[i]=$candidate
    done
    printf '%s\n' "${sorted[@]}"
}
declare -A version dsc_file
downloads="$cache/downloads"
mkdir -p "$downloads"
: >"$downloads/fetch.log"
for package in "${source_packages[@]}"; do
    mapfile -t candidates < <(apt-cache "${apt_options[@]}" showsrc --only-source "$package" 2>/dev/null |
        awk '/^Version:/ { print $2 }' | sort -u)
    [ ${#candidates[@]} -gt 0 ] || fail "the source package $package is not in the archive's source index"
    for candidate in $(newest_first "${candidates[@]}"); do
        echo "== $package $candidate" >>"$downloads/fetch.log"
        if (cd "$downloads" && apt-get "${apt_options[@]}" source --download-only "$package=$candidate") \
            >>"$downloads/fetch.log" 2>&1; then
            version[$package]=$candidate
            dsc_file[$package]="$downloads/${package}_${candidate#*:}.dsc"
            break
        fi
        say "$package $candidate is in the index but the archive does not serve it; trying an older one"
    done
    [ -n "${version[$package]:-}" ] || fail "no version of $package could be fetched; see $downloads/fetch.log"
done
say "fetched ${source_packages[*]} in $(($(now) - started)) s"
googletest_version=$(dpkg-query -W -f='${Version}' googletest)
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix)

key_inputs=$(
    for package in "${source_packages[@]}"; do echo "$package ${version[$package]}"; done
    echo "googletest $googletest_version"
    echo "g++-mingw-w64-i686-posix $compiler_version"
    echo "windows-libraries.sh $(sha256sum <"$script" | cut -c1-16)"
    echo "mingw-i686.cmake $(sha256sum <"$toolchain" | cut -c1-16)"
)
key=$(printf '%s\n' "$key_inputs" | sha256sum | cut -c1-16)
prefix=${MARNOCK_WINDOWS_LIBS:-$cache/$key}
work="$cache/work-$key"
stamp="$prefix/.marnock-windows-complete"
owner_mark="$prefix/.marnock-windows-prefix"

say "key $key:"
printf '%s\n' "$key_inputs" | sed 's/^/    /' >&2

# One build of a key at a time; a second run waits and then finds the prefix complete.
exec 9>"$cache/$key.lock"
flock 9

# --- The check: a program linked against every library ------------------------------------------
run_check() {
    local dir="$work/check"
    local log="$work/logs/check.log"
    rm -rf "$dir"
    mkdir -p "$dir/src" "$work/logs"
    cat >"$dir/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(windows_libraries_check CXX)
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
find_package(ZLIB REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(Boost 1.74 REQUIRED CONFIG COMPONENTS log log_setup filesystem thread date_time system)
find_package(GTest REQUIRED CONFIG)
add_executable(libraries-check libraries_check.cpp)
target_compile_features(libraries-check PRIVATE cxx_std_20)
target_compile_definitions(libraries-check PRIVATE CURL_STATICLIB)
target_link_libraries(libraries-check PRIVATE
    CURL::libcurl OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
    Boost::log_setup Boost::log Boost::filesystem Boost::thread Boost::date_time
    GTest::gtest_main ws2_32 crypt32 bcrypt mswsock)
EOF
    cat >"$dir/src/libraries_check.cpp" <<'EOF'
// Touches each library once, so that linking it proves the static prefix is complete.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <boost/log/trivial.hpp>
#include <boost/log/utility/setup/file.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <string>

TEST(WindowsLibraries, CurlSpeaksHttpsOverOpenSsl) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->features & CURL_VERSION_SSL, 0);
    EXPECT_NE(info->features & CURL_VERSION_LIBZ, 0);
    EXPECT_NE(info->features & CURL_VERSION_ASYNCHDNS, 0);
    CURL* curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_cleanup(curl);
}

TEST(WindowsLibraries, OpenSslMakesAClientContext) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL_CTX_free(context);
    EXPECT_EQ(OPENSSL_version_major(), 3u);
}

TEST(WindowsLibraries, ZlibRoundTrips) {
    const std::string text(1000, 'x');
    Bytef packed[256];
    uLongf packedSize = sizeof packed;
    ASSERT_EQ(compress(packed, &packedSize, reinterpret_cast<const Bytef*>(text.data()),
                       text.size()),
              Z_OK);
    std::string unpacked(text.size(), '\0');
    uLongf unpackedSize = unpacked.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &unpackedSize, packed,
                         packedSize),
              Z_OK);
    EXPECT_EQ(unpacked, text);
}

TEST(WindowsLibraries, BoostLogWritesAFileFromAThread) {
    const boost::filesystem::path file =
        boost::filesystem::temp_directory_path() / "libraries-check.log";
    boost::log::add_file_log(file.string());
    boost::thread writer([] {
        BOOST_LOG_TRIVIAL(info) << "at " << boost::posix_time::microsec_clock::universal_time();
    });
    writer.join();
    boost::log::core::get()->remove_all_sinks();
    EXPECT_TRUE(boost::filesystem::exists(file));
}
EOF
    say "check: linking a test program against all of them"
    if ! {
        nice -n 10 cmake -S "$dir/src" -B "$dir/build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMARNOCK_WINDOWS_PREFIX="$prefix" \
            -DCMAKE_BUILD_TYPE=Release &&
            nice -n 10 cmake --build "$dir/build" -j2
    } >"$log" 2>&1; then
        fail "check: the test program did not build; see $log"
    fi
    local exe="$dir/build/libraries-check.exe"
    local kind
    kind=$(file -b "$exe")
    say "check: $(basename "$exe"): $kind, $(du -h "$exe" | cut -f1)"
    case "$kind" in
        "PE32 executable"*Intel\ 80386*) ;;
        *) fail "check: $exe is not a 32-bit Windows executable" ;;
    esac
    local dlls foreign
    dlls=$("$triplet-objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }')
    say "check: it imports $(echo $dlls)"
    foreign=$(echo "$dlls" | tr '[:upper:]' '[:lower:]' | grep -Ev "$system_dlls" || true)
    [ -z "$foreign" ] || fail "check: $exe needs DLLs that are not Windows' own: $(echo $foreign)"
    say "check: a PE32 program that needs Windows' own DLLs only (not run: that needs Wine)"
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    say "reusing the complete prefix $prefix"
    if [ "$check_again" = 1 ]; then
        run_check
    fi
    echo "$prefix"
    exit 0
fi

# --- A fresh prefix ---------------------------------------------------------------------------
if [ -e "$prefix" ]; then
    if [ -f "$owner_mark" ] || [ -z "$(ls -A "$prefix")" ]; then
        say "removing the incomplete or outdated prefix $prefix"
        rm -rf "$prefix"
    else
        fail "$prefix exists and was not made by this script; not touching it"
    fi
fi
mkdir -p "$prefix"
echo "$key" >"$owner_mark"
rm -rf "$work"
mkdir -p "$work/logs" "$work/src"
logs="$work/logs"

unpacked=$(now)
declare -A tree
for package in "${source_packages[@]}"; do
    dsc=${dsc_file[$package]}
    tree[$package]="$work/src/$package"
    # OpenSSL's and curl's patches are applied one by one when they are built: a few of
    # Debian's are for Linux only.
    skip=()
    case "$package" in openssl | curl) skip=(--skip-patches) ;; esac
    dpkg-source "${skip[@]}" -x "$dsc" "${tree[$package]}" >>"$logs/unpack.log" 2>&1 ||
        fail "unpacking $package failed; see $logs/unpack.log"
done
say "unpacked in $(($(now) - unpacked)) s"

declare -a timings
# build NAME FUNCTION: runs FUNCTION with its output in NAME's log, timing it.
build() {
    local name=$1 function=$2
    local log="$logs/$name.log"
    local begin
    begin=$(now)
    say "building $name (log: $log)"
    if ! (set -euo pipefail && "$function") >"$log" 2>&1; then
        say "building $name failed after $(($(now) - begin)) s; its log is $log:"
        tail -n 20 "$log" | sed 's/^/    /' >&2
        exit 1
    fi
    timings+=("$name $(($(now) - begin)) s")
    grep -E "^(patch [^ ]*: skipped.*|$name: .* patches .*)$" "$log" | sed 's/^/    /' >&2 || true
    say "built $name in $(($(now) - begin)) s"
}

build_zlib() {
    cd "${tree[zlib]}"
    # Debian's tarball has no win32/ folder; the portable configure knows the cross compiler.
    CHOST=$triplet nice -n 10 ./configure --static --prefix="$prefix"
    nice -n 10 make -j2 libz.a
    make install
}

build_openssl() {
    cd "${tree[openssl]}"
    apply_debian_patches openssl
    nice -n 10 ./Configure mingw no-shared no-tests zlib \
        --with-zlib-include="$prefix/include" --with-zlib-lib="$prefix/lib" \
        --cross-compile-prefix=$triplet- --prefix="$prefix" --libdir=lib
    nice -n 10 make -j2
    make install_sw
}

# Debian's patches that do not belong in a Windows build, with the reason.
debian_patch_skip_reason() {
    case "$1/$2" in
        openssl/pic.patch) echo "makes the i386 assembly call through the ELF GOT, which COFF cannot represent" ;;
        curl/90_gnutls.patch | curl/99_nss.patch) echo "renames the library for Debian's GnuTLS or NSS flavour" ;;
        *) return 1 ;;
    esac
}

# apply_debian_patches PACKAGE: applies the series of debian/patches in the current tree, as
# dpkg-source would, less the ones above and any that no longer apply, each with its reason.
apply_debian_patches() {
    local package=$1 patch reason applied=0 skipped=0
    while read -r patch _; do
        case "$patch" in "" | \#*) continue ;; esac
        if reason=$(debian_patch_skip_reason "$package" "$patch"); then
            echo "patch $patch: skipped, it $reason"
            skipped=$((skipped + 1))
        elif patch -p1 --dry-run --forward -s <"debian/patches/$patch" >/dev/null 2>&1; then
            patch -p1 --forward -s <"debian/patches/$patch"
            echo "patch $patch: applied"
            applied=$((applied + 1))
        else
            echo "patch $patch: skipped, it does not apply to this tree:"
            patch -p1 --dry-run --forward <"debian/patches/$patch" 2>&1 | sed 's/^/    /' || true
            skipped=$((skipped + 1))
        fi
    done <debian/patches/series
    echo "$package: $applied of Debian's patches applied, $skipped skipped"
}

build_curl() {
    cd "${tree[curl]}"
    apply_debian_patches curl
    # The patches may touch configure.ac and the Makefile.am files: regenerate when they did.
    if [ configure.ac -nt configure ] || [ -n "$(find . -name Makefile.am -newer configure | head -1)" ]; then
        nice -n 10 autoreconf -fi
    fi
    # Only HTTP and HTTPS; the Win32 threaded resolver (pthreads would need libwinpthread-1.dll);
    # no CA bundle or path: the program names its trust itself.
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
        CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" LIBS="-lws2_32 -lcrypt32 -lbcrypt" \
        nice -n 10 ./configure --host=$triplet --prefix="$prefix" \
        --disable-shared --enable-static --with-openssl="$prefix" --with-zlib="$prefix" \
        --disable-pthreads --enable-threaded-resolver \
        --without-ca-bundle --without-ca-path --without-ca-fallback \
        --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
        --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
        --disable-smb --disable-smtp --disable-gopher --disable-mqtt --disable-manual \
        --disable-ntlm-wb --without-brotli --without-zstd --without-libpsl --without-libidn2 \
        --without-nghttp2 --without-librtmp --without-libssh2 --without-libgsasl
    nice -n 10 make -j2 -C lib
    make -C lib install
    make -C include install
    make install-pkgconfigDATA install-binSCRIPTS
}

build_boost() {
    cd "${tree[boost1.74]}"
    # Debian's +ds1 tarball lacks the build engine's generated grammar.
    (cd tools/build/src/engine && [ -f jamgram.cpp ] || bison -y -d -l -o jamgram.cpp jamgram.y)
    nice -n 10 ./bootstrap.sh --with-toolset=gcc --without-icu
    cat >user-config.jam <<EOF
using gcc : mingw : $triplet-g++-posix : <archiver>$triplet-ar <ranlib>$triplet-ranlib <rc>$triplet-windres ;
EOF
    nice -n 10 ./b2 --user-config=user-config.jam --layout=system -j2 -d1 \
        toolset=gcc-mingw target-os=windows address-model=32 architecture=x86 \
        threadapi=win32 link=static runtime-link=static variant=release \
        --with-log --with-filesystem --with-thread --with-date_time --with-system \
        install --prefix="$prefix"
}

build_googletest() {
    nice -n 10 cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMARNOCK_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
    nice -n 10 cmake --build "$work/googletest" -j2
    cmake --install "$work/googletest"
}

build zlib build_zlib
build openssl build_openssl
build curl build_curl
build boost build_boost
build googletest build_googletest
cp -r "$logs" "$prefix/build-logs"
printf '%s\n' "$key_inputs" >"$prefix/build-key.txt"

run_check

if [ "$keep_sources" = 0 ]; then
    rm -rf "$work/src" "$work/googletest"
fi
# Written last: only a prefix that got this far is ever reused.
echo "$key" >"$stamp"

say "done in $(($(now) - started)) s: $(printf '%s; ' "${timings[@]}")prefix $(du -sh "$prefix" | cut -f1)"
echo "$prefix"
