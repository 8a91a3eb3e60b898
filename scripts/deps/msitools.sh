# wixl and msiinfo (Debian's msitools and wixl): the agent's installer is built and read with them.
install_msitools() {
    command -v wixl >/dev/null && command -v msiinfo >/dev/null && return 0
    install_packages msitools wixl
}
