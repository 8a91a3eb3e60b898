# Shared by scripts/test.sh and scripts/demo.sh: installing the tools, and one Wine session
# (private prefix, one persistent wineserver, one Xvfb) that is stopped by its own process ids.

# shellcheck source=scripts/deps/deb_src.sh
. "$(dirname "${BASH_SOURCE[0]}")/deps/deb_src.sh"
# shellcheck source=scripts/deps/windows_x86.sh
. "$(dirname "${BASH_SOURCE[0]}")/deps/windows_x86.sh"
# shellcheck source=scripts/deps/httplib.sh
. "$(dirname "${BASH_SOURCE[0]}")/deps/httplib.sh"

wine64_bin=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver64

need_packages() { # prints the packages of the list that are not installed
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

install_packages() {
    local missing
    missing=$(need_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" != 0 ]; then
        echo "missing packages (run as root to install): $missing" >&2
        return 1
    fi
    echo "==> installing: $missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends $missing >/dev/null
}

. "$(dirname "${BASH_SOURCE[0]}")/deps/msitools.sh"
. "$(dirname "${BASH_SOURCE[0]}")/deps/deb_root.sh"
install_build_tools() {
    install_packages cmake ninja-build g++ clang clang-format libclang-rt-14-dev googletest libbenchmark-dev \
        g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb x11-utils \
        python3 python3-pytest python3-venv mypy nlohmann-json3-dev mono-mcs mono-runtime fp-compiler fp-units-fcl zip unzip vde2 nftables \
        chromium prometheus
    install_chain_tools
    install_mono_posix
    install_windows_x86_tools
    install_httplib_header
    install_msitools
    prepare_deb_root >/dev/null
}
# shellcheck source=scripts/deps/mono-posix.sh
. "$(dirname "${BASH_SOURCE[0]}")/deps/mono-posix.sh"

# The chain's broker and MQTT client: Debian's natively, a mingw build for the Windows tree.
. "$(dirname "${BASH_SOURCE[0]}")/deps/chain.sh"

wine_xvfb_pid=
wine_server_pid=

# start_windows_session BUILD_DIR: WINEPREFIX inside the build tree, one persistent wineserver
# and an Xvfb on a free display.
start_windows_session() {
    local build_dir=$1
    mkdir -p "$build_dir"
    export WINEPREFIX="$build_dir/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -z "${KESTROLAN_KEEP_DISPLAY:-}" ] || [ -z "${DISPLAY:-}" ]; then
        local fifo
        fifo=$(mktemp -u)
        mkfifo "$fifo"
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
        wine_xvfb_pid=$!
        local display
        read -r -t 20 display <"$fifo"
        rm -f "$fifo"
        export DISPLAY=":$display"
    fi
    # A prefix whose creation was cut short has its registry but not its system DLLs, and
    # every program then fails to load kernel32.dll: make it again (twice at the most).
    local try
    for try in 1 2; do
        [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && break
        echo "==> creating the Wine prefix"
        rm -rf "$WINEPREFIX"
        "$wine64_bin" wineboot -i >/dev/null 2>&1
        "$wineserver_bin" -w
    done
    "$wineserver_bin" -f -p >/dev/null 2>&1 &
    wine_server_pid=$!
    # Let the server take its socket before the first program starts, so that no program
    # starts a server of its own; the first program also brings up the prefix's services.
    sleep 1
    "$wine64_bin" cmd /c exit >/dev/null 2>&1
    # A program that crashes starts the debugger, which by default shows a dialog and waits for
    # a user who never comes: the program then hangs until its test's time-out. Without the
    # dialog the debugger writes the backtrace to the program's output and the program ends.
    if ! grep -qs '"ShowCrashDialog"=dword:00000000' "$WINEPREFIX/user.reg"; then
        "$wine64_bin" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD \
            /d 0 /f >/dev/null 2>&1
    fi
    # Wine's desktop process is otherwise started by the first program that makes a window, and
    # it keeps that program's output and error open until the session's last program has ended:
    # under CTest such a window test seems to run until the whole suite is over (a 12 s test took
    # 134 s). Started here with nothing of ours to hold, it stays until the session is stopped.
    "$wine64_bin" explorer /desktop </dev/null >/dev/null 2>&1 &
}

# Safe under set -e: waiting for a process that was just killed reports its signal, which is
# the expected end of the session and no failure.
stop_windows_session() {
    local pid
    # The prefix's own processes (services.exe and the services it started) outlive a killed
    # server: end them through the server first.
    [ -n "$wine_server_pid" ] && { "$wineserver_bin" -k >/dev/null 2>&1 || true; }
    for pid in "$wine_server_pid" "$wine_xvfb_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    wine_server_pid=
    wine_xvfb_pid=
    return 0
}
