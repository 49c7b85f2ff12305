#!/bin/bash
# Trains the learned boundary detector (TulvaneEdges, tulvane.edge_map) on the
# benchmark's training photographs and writes tulvane/edges/tulvane_edges.model,
# the model the build ships:
#
#   tools/train_edges.sh DATA [BUILD] [--seed N] [--threads N] [other options]
#
# DATA is the dataset's data folder (images/train/*.jpg, groundTruth/train/*.mat),
# BUILD the build folder (default build/; its tulvane_train_edges is built
# first). Options after BUILD go to tulvane_train_edges (its defaults: seed 1,
# 1000 positive and 1000 negative samples per photo, 8 trees, 96 features
# tried per node, leaves of at least 16 samples). The same data, options and
# seed give the same model file, whatever --threads is (default 8). About
# 6 GB of memory; a few minutes on 8 cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=${1:?usage: train_edges.sh DATA [BUILD] [options]}
shift
build=$here/../build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
cmake --build "$build" --target tulvane_train_edges -j 4 >/dev/null
model=$here/../tulvane/edges/tulvane_edges.model
"$build/bin/tulvane_train_edges" "$data/images/train" "$data/groundTruth/train" "$model" \
  --threads 8 "$@"
