#!/usr/bin/env bash
# The cost of a cold build: every target of a fresh clone, in a fresh build
# folder, with ccache off. Prints the CPU time of the whole build (user +
# system of ninja and everything it waited for: compilers, linkers, the
# generators), the part spent in compiles, and the peak memory (max RSS) of
# the single heaviest compile, with this machine's core count.
#
#   bench/build_cost.sh [-j JOBS] [REVISION]     (default: nproc, HEAD)
#
# The clone is of this repository's REVISION, so uncommitted changes are not
# measured. The pages and the speech runtime come from this working tree
# (ui/dist and resources/onnx/node_modules, as scripts/setup.sh and
# `scripts/build.sh ui` leave them): the figure is the C++ build's.
# BRIVA_BUILD_COST_KEEP=1 keeps the clone and its per-compile records;
# BRIVA_BUILD_COST_REPO names the repository to clone (default: this one).
set -euo pipefail

jobs="$(nproc)"
if [[ "${1:-}" == "-j" ]]; then
  jobs="$2"
  shift 2
fi
revision="${1:-HEAD}"

repo="${BRIVA_BUILD_COST_REPO:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
for needed in ui/dist/home.html resources/onnx/node_modules; do
  if [[ ! -e "$repo/$needed" ]]; then
    echo "build_cost: $repo/$needed is missing: run scripts/setup.sh and scripts/build.sh ui first" >&2
    exit 2
  fi
done

work="$(mktemp -d /tmp/briva-build-cost.XXXXXX)"
if [[ "${BRIVA_BUILD_COST_KEEP:-0}" != 1 ]]; then
  trap 'rm -rf "$work"' EXIT
fi

git clone --quiet --no-checkout "$repo" "$work/tree"
git -C "$work/tree" checkout --quiet --detach "$(git -C "$repo" rev-parse --verify "$revision^{commit}")"
ln -s "$repo/resources/onnx/node_modules" "$work/tree/resources/onnx/node_modules"

# Every compile goes through this launcher, which appends its own CPU time
# and max RSS to the record (GNU time appends whole lines).
records="$work/compiles.txt"
launcher="$work/record-compile"
cat >"$launcher" <<'EOF'
#!/usr/bin/env bash
out=unknown
previous=
for arg in "$@"; do
  [[ "$previous" == -o ]] && out="$arg"
  previous="$arg"
done
exec /usr/bin/time -a -o "$BRIVA_BUILD_COST_RECORDS" -f "%U %S %M $out" "$@"
EOF
chmod +x "$launcher"
: >"$records"

# The launcher stands in for ccache (CCACHE_PROGRAM too, for revisions that
# always set the launcher to it).
export CCACHE_DISABLE=1 BRIVA_BUILD_COST_RECORDS="$records"
cmake -S "$work/tree" -B "$work/tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" -DCCACHE_PROGRAM="$launcher" \
  -DBRIVA_UI_DIST_DIR="$repo/ui/dist" >"$work/configure.log"

/usr/bin/time -o "$work/build-time.txt" -f "%e %U %S" ninja -C "$work/tree/build" -j "$jobs" -k 0 >"$work/build.log" || {
  tail -n 30 "$work/build.log" >&2
  echo "build_cost: the build failed (log: $work/build.log)" >&2
  trap - EXIT
  exit 1
}

read -r wall user sys <"$work/build-time.txt"
awk -v wall="$wall" -v user="$user" -v sys="$sys" -v cores="$(nproc)" -v jobs="$jobs" \
  -v commit="$(git -C "$work/tree" rev-parse --short HEAD)" '
  { cpu += $1 + $2; n++; if ($3 > peak) { peak = $3; heaviest = $4 } }
  END {
    printf "commit     %s\n", commit
    printf "machine    %d cores, %d jobs\n", cores, jobs
    printf "wall       %.0f s\n", wall
    printf "cpu        %.0f s (user %.0f + system %.0f)\n", user + sys, user, sys
    printf "compiles   %.0f s of it in %d compiles\n", cpu, n
    printf "peak       %.0f MB max RSS of one compile (%s)\n", peak / 1024, heaviest
  }' "$records"
if [[ "${BRIVA_BUILD_COST_KEEP:-0}" == 1 ]]; then
  echo "kept       $work"
fi
