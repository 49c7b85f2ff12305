#!/usr/bin/env bash
# A Tulvane batch as a Slurm array job: task K of N runs shard K/N of the list.
#
#   sbatch --array=0-$((N - 1)) [--cpus-per-task=C] tools/cluster/tulvane-array.sbatch \
#       LISTFILE PREFIX OUTDIR [Tulvane option...]
#
# Each task runs
#   Tulvane --shard K/N --jobs C --out OUTDIR [option...] -- LISTFILE PREFIX
# with C the task's CPUs (1 when --cpus-per-task is not given). The shards of a
# list are disjoint and together cover it, so the N tasks write every map once,
# into OUTDIR, the bytes a single sequential batch would write. A task fails
# (exit status 255) when any of its runs failed; its log names them.
#
# Every node must see LISTFILE, the images and OUTDIR at the same paths (a
# shared file system); relative paths count from the folder sbatch was run in,
# where Slurm starts each task. Tulvane is $TULVANE when set (sbatch passes
# the environment on), else the Tulvane on the PATH; Ormisk lies beside it.
#SBATCH --job-name=tulvane
#SBATCH --output=tulvane-%A_%a.log
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: sbatch --array=0-(N-1) $0 LISTFILE PREFIX OUTDIR [Tulvane option...]" >&2
  exit 2
fi
list=$1 prefix=$2 out=$3
shift 3

: "${SLURM_ARRAY_TASK_ID:?not an array task: submit with sbatch --array=0-(N-1)}"
count=${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))}
if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ] || [ "${SLURM_ARRAY_TASK_STEP:-1}" != 1 ] ||
   [ $((SLURM_ARRAY_TASK_MAX + 1)) != "$count" ]; then
  echo "the array must be 0-(N-1) without gaps: every task is one shard of N" >&2
  exit 2
fi

exec "${TULVANE:-Tulvane}" --shard "$SLURM_ARRAY_TASK_ID/$count" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --out "$out" "$@" -- "$list" "$prefix"
