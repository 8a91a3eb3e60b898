# Mono.Posix: the C# example hears a service stop (SIGTERM) through its UnixSignal, which Mono
# has only with this assembly; the example looks it up at run time and builds without it.
# Sourced by scripts/lib.sh (install_packages comes from there).
install_mono_posix() {
    install_packages libmono-posix4.0-cil
}
