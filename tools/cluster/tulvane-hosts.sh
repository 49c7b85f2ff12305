#!/usr/bin/env bash
# A Tulvane batch spread over ssh hosts with GNU parallel: one shard per job.
#
#   tools/cluster/tulvane-hosts.sh HOSTFILE LISTFILE PREFIX OUTDIR [Tulvane option...]
#
# HOSTFILE lists the hosts in GNU parallel's --sshloginfile form, one a line:
# "host", "user@host", "4/host" (4 shards at a time there), ":" (this
# machine). The list is cut into SHARDS shards (default: one per host line);
# each job runs, on whichever host is free,
#   Tulvane --shard K/SHARDS --jobs JOBS --out OUTDIR [option...] -- LISTFILE PREFIX
# with JOBS runs of Ormisk at a time inside the shard (default 1). Every host
# needs Tulvane (with Ormisk beside it) at the same path ($TULVANE, default the
# Tulvane on its PATH) and must see the list, the images and OUTDIR at the
# same paths as here (a shared folder); jobs start in this folder's path.
# Each job's output is printed whole when it ends; the exit status is the
# number of failed shards (0 when every map was written).
set -euo pipefail

if [ $# -lt 4 ]; then
  echo "usage: $0 HOSTFILE LISTFILE PREFIX OUTDIR [Tulvane option...]" >&2
  exit 2
fi
hosts=$1 list=$2 prefix=$3 out=$4
shift 4
shards=${SHARDS:-$(grep -cv '^[[:space:]]*\(#\|$\)' "$hosts")}

seq 0 $((shards - 1)) |
  parallel --sshloginfile "$hosts" --workdir . --halt never --quote \
    "${TULVANE:-Tulvane}" --shard "{}/$shards" --jobs "${JOBS:-1}" --out "$out" "$@" -- "$list" "$prefix"
