# Sourced by the build scripts: the compiler cache, keyed to this checkout wherever it lies,
# so a fresh clone in another folder (CI) still hits the cache of earlier builds.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_DIR="${CCACHE_DIR:-${HOME:-/root}/.cache/fennaquist-ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
jobs="$(nproc 2>/dev/null || echo 2)"
