# Environment shared by the scripts (sourced).
export WINEPREFIX="${KORV_WINEPREFIX:-$HOME/.wine-korv}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=}"
export WINEARCH=win64
KORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export KORV_ROOT
# The build folders of scripts/test (the ThreadSanitizer one is build/tsan).
KORV_NATIVE="$KORV_ROOT/build/native"
KORV_ASAN="$KORV_ROOT/build/asan"
KORV_WIN="$KORV_ROOT/build/win"
