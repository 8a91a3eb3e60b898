#!/bin/sh
# run_test.sh TOOL... -- COMMAND...: runs COMMAND when every TOOL is installed, else reports the
# test as skipped (exit 77) and says which tool is missing.
missing=
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
    case "$1" in
    python3-pytest) /usr/bin/python3 -c "import pytest" 2>/dev/null || missing="$missing $1" ;;
    python3-venv) /usr/bin/python3 -c "import ensurepip" 2>/dev/null || missing="$missing $1" ;;
    *) command -v "$1" >/dev/null 2>&1 || missing="$missing $1" ;;
    esac
    shift
done
shift
if [ -n "$missing" ]; then
    echo "SKIPPED: not installed:$missing (scripts/lib.sh install_build_tools installs it)"
    exit 77
fi
exec "$@"
