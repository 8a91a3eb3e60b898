# The Windows x86 tree (32-bit hosts): the i686 mingw-w64 cross compiler (posix threads) and
# 32-bit Wine, which needs the i386 architecture in dpkg. Sourced by scripts/lib.sh, which has
# install_packages.
install_windows_x86_tools() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        if [ "$(id -u)" != 0 ]; then
            echo "the i386 architecture is missing (run as root to add it)" >&2
            return 1
        fi
        echo "==> adding the i386 architecture for 32-bit Wine"
        dpkg --add-architecture i386
        # install_packages updates the lists only when a package is missing, which wine32 then is.
    fi
    install_packages g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
}
