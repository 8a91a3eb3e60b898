# The Debian archive this machine's apt already uses, for the install steps that need Debian's
# source packages (apt-get source) or a root of their own: taken from the machine's sources,
# so that the project names no archive of its own.

debian_archive_uri() { # prints the first URI of the machine's Debian archive
    local uri
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    [ -n "$uri" ] || uri=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    [ -n "$uri" ] || { echo "no Debian archive in the apt sources" >&2; return 1; }
    echo "$uri"
}

# One deb-src list of the machine's archive for every install step that fetches a source package
# (two lists of one archive make apt warn on every update).
debian_source_list=/etc/apt/sources.list.d/kestrolan-debian-src.sources

add_deb_src_list() { # writes the list once
    local list=$debian_source_list uri
    [ -f "$list" ] && return 0
    uri=$(debian_archive_uri) || return 1
    printf 'Types: deb-src\nURIs: %s\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" >"$list"
}
