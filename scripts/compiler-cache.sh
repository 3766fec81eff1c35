# Sourced by scripts/build and scripts/fuzz (with $here set to the checkout):
# when the development root has ccache, compiles go through it, with the
# cache kept in the root, so that every clone and every build directory
# reuses what an earlier build compiled from the same source and flags.
# Paths under the checkout are made relative before they are hashed, so
# clones in different directories share the cache. Without ccache nothing
# changes. VIDMORA_CCACHE=0 turns it off.
cache_args=()
if [ "${VIDMORA_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/ccache}
  export CCACHE_BASEDIR=$here
  export CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
  cache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
