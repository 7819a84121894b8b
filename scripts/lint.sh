#!/usr/bin/env bash
# Checks the project's sources: that nothing outside the layer reaches for the system itself
# (the portability check), the formatting of every source, and clang-tidy over the project's own
# code. clang-tidy needs a configured build folder for the compile commands (default: build-tests).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    cat <<'EOF'
Usage: scripts/lint.sh [BUILD]        portability check, formatting, then clang-tidy with the
                                      compile commands of BUILD (default build-tests)
       scripts/lint.sh --portable     the portability check alone; needs no build folder
       scripts/lint.sh --help

The portability check fails, naming file:line and the reason, when a source tracked by git
(*.cpp, *.h) outside the layer (platform/) includes a POSIX or Win32 header or calls a system
function that has no place outside the layer. The program is built for Linux and for Windows
from one source, and only the layer knows which system it runs on.
EOF
}

# Sources that are Linux by nature, and why; every other source outside platform/ is checked.
# Folders are named by their own path, so that moving the Parts' folders around does not touch
# this list.
portable_exempt=(
    'platform/'           # the layer itself: its *_posix.cpp files are where the system is called
    'tests/'              # the tests drive the programs from outside: fork, signals, terminals
    'fuzz/'               # the fuzz targets build with clang on Linux and sandbox themselves
    'tools/sysroot/'      # administers the Linux system root; Windows has no system root
    'tools/sysinfo/'      # the Linux report tool that stands where Windows has its own
    'tools/setup-server/' # the maker's server and the terminal simulator run on Linux beside the
    'tools/pinpad-sim/'   #   Windows program (one behind a socket, one behind a terminal)
)

portable_check() {
    local checked=()
    local file prefix exempt
    while IFS= read -r file; do
        exempt=0
        for prefix in "${portable_exempt[@]}"; do
            if [[ $file == "$prefix"* ]]; then
                exempt=1
                break
            fi
        done
        if [ "$exempt" = 0 ]; then
            checked+=("$file")
        fi
    done < <(git ls-files '*.cpp' '*.h')
    if [ "${#checked[@]}" = 0 ]; then
        return 0
    fi
    perl - "${checked[@]}" <<'EOF'
use strict;
use warnings;

# Headers that are the system's own. Listed by name or by folder (a trailing slash).
my %posix_header = map { $_ => 1 } qw(
    unistd.h fcntl.h pthread.h signal.h dirent.h execinfo.h termios.h poll.h dlfcn.h pwd.h
    grp.h spawn.h netdb.h syslog.h semaphore.h sched.h utime.h libgen.h fnmatch.h glob.h
    wordexp.h ucontext.h mntent.h shadow.h ifaddrs.h pty.h utmp.h elf.h link.h sys/ netinet/
    arpa/ linux/ net/ asm/ bits/
);
my %win32_header = map { $_ => 1 } qw(
    windows.h winsock2.h ws2tcpip.h winbase.h winreg.h winsvc.h shlobj.h shellapi.h objbase.h
    io.h direct.h process.h conio.h tlhelp32.h dbghelp.h psapi.h
);

# Calls that reach for the system, and where the same thing is found without it. The C and C++
# standard functions are allowed, except those that are signals in all but name.
my @banned = (
    [ qr/open|openat|creat|read|write|pread|pwrite|readv|writev|close|lseek|fsync|fdatasync|ftruncate|dup|dup2|dup3|pipe|pipe2/,
      'file descriptors: use platform::File (platform/files/file.h) or the standard streams' ],
    [ qr/stat|lstat|fstat|fstatat|statvfs|chmod|fchmod|chown|lchown|unlink|unlinkat|rmdir|mkdir|link|symlink|readlink|realpath|access|truncate|utime|utimes|futimens|mkstemp|mkdtemp|opendir|fdopendir|readdir|closedir|scandir|chdir|getcwd|umask/,
      'file system calls: use std::filesystem or the layer (platform/files/)' ],
    [ qr/getpid|getppid|gettid/,
      'process and thread ids: use platform::GetCurrentProcessId/GetCurrentThreadId' ],
    [ qr/fork|vfork|execv|execve|execvp|execvpe|execl|execlp|execle|posix_spawn|posix_spawnp|waitpid|wait|kill|killpg|setsid|setpgid|_exit|setrlimit|getrlimit|prctl|syscall/,
      'processes: use platform::CreateProcess and its kin (platform/processes/)' ],
    [ qr/signal|sigaction|sigprocmask|pthread_sigmask|sigwait|sigemptyset|sigfillset|sigaddset|sigdelset|pause|alarm/,
      'signals: use platform/base/console_signals.h, platform::StopRequests or platform::StartBackgroundThread' ],
    [ qr/pthread_\w+|sem_\w+/,
      'POSIX threads: use std::thread and std::mutex, or platform::Mutex (platform/base/mutex.h)' ],
    [ qr/localtime_r|gmtime_r|timegm|clock_gettime|strptime|tzset|usleep|nanosleep|sleep/,
      'time: use std::chrono or platform/base/calendar.h' ],
    [ qr/strerror_r/, 'error texts: use std::error_code::message or platform::SystemErrorText' ],
    [ qr/backtrace|backtrace_symbols|backtrace_symbols_fd/,
      'stack traces: use platform/processes/stack_traces.h' ],
    [ qr/dlopen|dlsym|dlclose|dladdr|dlerror/,
      'libraries: use platform/processes/library.h or platform::GetModuleFileNameOf' ],
    [ qr/isatty|fileno|ioctl|tcgetattr|tcsetattr|poll|ppoll|select|epoll_\w+|inotify_\w+|mmap|munmap/,
      'descriptors and terminals: use the layer (platform/files/, platform/serial/)' ],
    [ qr/getuid|geteuid|getgid|getegid|setuid|setgid|getpwuid|getpwnam|getgrnam|gethostname|sysconf|setenv|unsetenv|putenv/,
      'the machine and its accounts: use the layer (platform/registry/computer.h, platform/security/)' ],
);

# Each set of names as one compiled pattern of calls: a name not preceded by a word character.
$_->[0] = qr/(?<![\w~])($_->[0])\s*\(/ for @banned;

my $failures = 0;

sub report {
    my ($file, $line, $why) = @_;
    print STDERR "$file:$line: $why\n";
    $failures++;
}

# The lines of a source with comments and the texts of string and character literals blanked:
# they say nothing about what the code calls. A block comment across lines too.
sub code_lines {
    my ($file) = @_;
    open(my $in, '<', $file) or return;
    my @lines;
    my $in_comment = 0;
    while (my $text = <$in>) {
        if ($in_comment) {
            if ($text =~ s{^.*?\*/}{}) {
                $in_comment = 0;
            } else {
                $text = '';
            }
        }
        $text =~ s{"(?:[^"\\]|\\.)*"}{""}g;
        $text =~ s{'(?:[^'\\]|\\.)*'}{''}g;
        $text =~ s{/\*.*?\*/}{ }g;
        $text =~ s{//.*}{};
        if ($text =~ s{/\*.*}{}) {
            $in_comment = 1;
        }
        push @lines, $text;
    }
    close($in);
    return \@lines;
}

# What precedes a name that makes "name(" a declaration rather than a call: a type.
sub is_declaration {
    my ($before) = @_;
    return $before =~ /(\w+)[\s&*]+$/
        && $1 !~ /^(?:return|co_return|co_await|else|case|throw|and|or|not)$/;
}

for my $file (@ARGV) {
    my $lines = code_lines($file);
    if (!defined $lines) {
        report($file, 0, "cannot be read: $!");
        next;
    }
    # The functions the class of this file pair declares: an unqualified call of one of them
    # from inside the class ("write(message)") is the class's own, not the system's.
    my %declared;
    (my $pair = $file) =~ s/\.(?:cpp|h)$//;
    for my $source ($file, "$pair.h", "$pair.cpp") {
        my $text = $source eq $file ? $lines : code_lines($source);
        next unless defined $text;
        for my $code (@$text) {
            while ($code =~ /(?<![\w~])(\w+)\s*\(/g) {
                $declared{$1} = 1 if is_declaration(substr($code, 0, $-[1]));
            }
        }
    }
    my $line = 0;
    for my $text (@$lines) {
        $line++;

        if ($text =~ /^\s*#\s*include\s*<([^>]+)>/) {
            my $header = $1;
            (my $folder = $header) =~ s{/.*}{/};
            if ($posix_header{$header} || ($header =~ m{/} && $posix_header{$folder})) {
                report($file, $line, "includes the POSIX header <$header>: the system is "
                       . "reached only through the layer (platform/)");
            } elsif ($win32_header{lc $header}) {
                report($file, $line, "includes the Win32 header <$header>: the system is "
                       . "reached only through the layer (platform/)");
            }
            next;
        }

        for my $entry (@banned) {
            my ($calls, $hint) = @$entry;
            while ($text =~ /$calls/g) {
                my $name = $1;
                my $before = substr($text, 0, $-[1]);
                # A member of an object or of a namespace or class of ours is not the system's
                # function ("file.close()", "Kel::write("); the global and the std:: ones are.
                next if $before =~ /(?:\.|->)\s*$/;
                next if $before =~ /(\w+)\s*::\s*$/ && $1 ne 'std';
                # A declaration or definition of a function of that name is not a call, nor is a
                # call of the class's own function of that name.
                next if is_declaration($before);
                next if $declared{$name} && $before !~ /::\s*$/;
                report($file, $line, "calls $name(), a system function; $hint");
            }
        }
        # raise() is also a Qt widget's member; with a signal number it is the C library's.
        if ($text =~ /(?<![\w.>])(?:std\s*::\s*|::\s*)?raise\s*\(\s*SIG/) {
            report($file, $line, "raises a signal; signals belong to the layer "
                   . "(platform/base/console_signals.h)");
        }
    }
}

if ($failures) {
    print STDERR "lint: $failures use(s) of the system outside the layer (scripts/lint.sh --help)\n";
    exit 1;
}
EOF
}

case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
--portable)
    portable_check
    exit 0
    ;;
-*)
    usage >&2
    exit 2
    ;;
esac

portable_check

build=${1:-build-tests}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint: configure $build first (scripts/test.sh does)" >&2
    exit 2
fi
sources=$(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror $sources
git ls-files 'platform/*.cpp' 'app/*.cpp' 'ui/*.cpp' 'engine/*.cpp' 'actions/*.cpp' \
    'xml/*.cpp' 'DiduzuVor/*.cpp' 'net/*.cpp' 'service_manager/*.cpp' 'command_line/*.cpp' \
    'dialogs/*.cpp' 'pinpad/*.cpp' 'demo/*.cpp' \
    'diagnostics/*.cpp' 'tools/*.cpp' |
    xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet
