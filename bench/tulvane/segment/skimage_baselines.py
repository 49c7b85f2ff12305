#!/usr/bin/env python3
"""scikit-image baselines for the segmenter's quality benchmark.

    skimage_baselines.py METHOD PHOTO_DIR OUT_DIR [--jobs N]

Writes OUT_DIR/<stem>/<stem>_<t>.png, 16-bit label images that
TulvaneEvaluate --levels reads, for every .jpg in PHOTO_DIR:
  felzenszwalb  skimage.segmentation.felzenszwalb at scales 25, 50, ..., 6400
                (sigma 0.8, min_size 20), level t = 1..9 in that order;
  slic-rag      SLIC superpixels (600 segments, compactness 10) merged by
                cutting the region adjacency graph of mean colours at
                thresholds 5, 10, ..., 60 (Lab distance), level t = threshold.
"""
import argparse
import glob
import os
from multiprocessing import Pool

import numpy as np
from PIL import Image
from skimage import color, io, segmentation

try:
    from skimage import graph
    graph.rag_mean_color
except (ImportError, AttributeError):
    from skimage.future import graph

SCALES = [25 * 2 ** k for k in range(9)]
CUTS = list(range(5, 65, 5))


def write(out, stem, level, labels):
    folder = os.path.join(out, stem)
    os.makedirs(folder, exist_ok=True)
    Image.fromarray(labels.astype(np.uint16)).save(os.path.join(folder, "%s_%d.png" % (stem, level)))


def felzenszwalb(args):
    path, out = args
    stem = os.path.splitext(os.path.basename(path))[0]
    photo = io.imread(path)
    for level, scale in enumerate(SCALES, start=1):
        write(out, stem, level, segmentation.felzenszwalb(photo, scale=scale, sigma=0.8, min_size=20))


def slic_rag(args):
    path, out = args
    stem = os.path.splitext(os.path.basename(path))[0]
    photo = io.imread(path)
    lab = color.rgb2lab(photo)
    superpixels = segmentation.slic(photo, n_segments=600, compactness=10, start_label=0)
    for cut in CUTS:
        rag = graph.rag_mean_color(lab, superpixels)
        write(out, stem, cut, graph.cut_threshold(superpixels, rag, cut))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("method", choices=["felzenszwalb", "slic-rag"])
    ap.add_argument("photos")
    ap.add_argument("out")
    ap.add_argument("--jobs", type=int, default=6)
    args = ap.parse_args()
    paths = sorted(glob.glob(os.path.join(args.photos, "*.jpg")))
    run = felzenszwalb if args.method == "felzenszwalb" else slic_rag
    with Pool(args.jobs) as pool:
        pool.map(run, [(p, args.out) for p in paths])


if __name__ == "__main__":
    main()
