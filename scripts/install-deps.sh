#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, fuzz and demonstrate.
# `install-deps.sh windows` installs instead what the Windows program's build needs: the
# mingw-w64 cross compiler and the tools that unpack and build its libraries from Debian's
# source packages (scripts/windows-libraries.sh).
# Idempotent: asks apt only for what is missing, and runs `apt-get update` at most once.
set -euo pipefail

case "${1:-}" in
    "" | linux) set_name=linux ;;
    windows) set_name=windows ;;
    -h | --help)
        echo "usage: install-deps.sh [linux|windows]"
        echo "  linux    the native build, its tests, fuzzing and demonstration (default)"
        echo "  windows  the cross compiler, the tools of the Windows libraries, and Wine to run the programs"
        exit 0
        ;;
    *)
        echo "install-deps: unknown set '$1' (linux or windows)" >&2
        exit 2
        ;;
esac

linux_packages=(
    # build
    cmake ninja-build g++ pkgconf
    # libraries
    libboost-dev libboost-date-time-dev libboost-system-dev
    libsqlite3-dev libmspack-dev libcurl4-openssl-dev libssl-dev libcpp-httplib-dev zlib1g-dev
    # the credential dialog (Qt Widgets)
    qt6-base-dev
    # tools the tests and benchmarks use
    openssl ca-certificates bc sqlite3 curl time
    # the independent reader of shell links in the tests
    liblnk-utils
    # readers of the diagnostic archive in the tests, the zip benchmark's peer, the page's browser
    unzip zip python3 chromium
    # tests and fuzzing
    googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # the shared library's log files, and the log benchmark's peer
    libboost-log-dev libboost-filesystem-dev libboost-thread-dev libspdlog-dev
    # the setup dialogs, the web-site link, and the dialog runs on a virtual display
    fonts-dejavu-core xdg-utils xvfb xdotool
)

windows_packages=(
    # the cross compiler (its posix thread model gives std::mutex and std::thread)
    g++-mingw-w64-i686
    # fetching and unpacking Debian's source packages
    dpkg-dev xz-utils ca-certificates
    # building them: Boost's build engine needs its grammar generated, OpenSSL's Configure is Perl
    bison make perl patch file
    # curl's build files are made again after Debian's patches changed configure.ac
    autoconf automake libtool
    # the project's own build with the toolchain file, and GoogleTest's sources
    cmake ninja-build googletest
    # running the Windows programs and tests: a 32-bit program needs wine32 (i386 multiarch)
    wine wine64 wine32:i386
    # the serial tests' null-modem line under Wine: two pseudo-terminals linked together
    socat
)

if [ "$set_name" = windows ]; then
    packages=("${windows_packages[@]}")
else
    packages=("${linux_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo_cmd=()
needs_i386=0
for package in "${missing[@]}"; do
    if [[ $package == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        needs_i386=1
    fi
done
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "install-deps: these packages are missing and installing them needs root: ${missing[*]}" >&2
        exit 1
    fi
    sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "$needs_i386" = 1 ]; then
    # Wine runs a 32-bit program with the i386 libraries; apt brings the machine's own packages
    # to the same versions as their i386 twins.
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
