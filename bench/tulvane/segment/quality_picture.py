#!/usr/bin/env python3
"""The README's picture of the segmenter on one benchmark photo, without the photo.

    quality_picture.py TRUTH_MAT LEVELS_DIR UCM_PNG LEVEL OUT_PNG

Three panels side by side: the first human's segmentation (its boundaries,
black on white), the hierarchy's boundary map (darker = kept to a higher
level) and the level LEVEL (a TulvaneSegment .label file in LEVELS_DIR named
<stem>_<LEVEL>.label), one colour per region.
"""
import os
import sys

import numpy as np
from PIL import Image
from scipy.io import loadmat


def read_label(path):
    raw = np.fromfile(path, dtype="<i4")
    width, height = raw[0], raw[1]
    return raw[3:3 + width * height].reshape(height, width)


def edges(labels):
    e = np.zeros(labels.shape, bool)
    e[:, :-1] |= labels[:, :-1] != labels[:, 1:]
    e[:-1, :] |= labels[:-1, :] != labels[1:, :]
    return e


def main():
    truth, levels, ucm_path, level, out = sys.argv[1:6]
    human = loadmat(truth)["groundTruth"][0, 0]["Segmentation"][0, 0].astype(np.int64)
    stem = os.path.basename(levels.rstrip("/"))
    labels = read_label(os.path.join(levels, "%s_%s.label" % (stem, level)))
    ucm = np.asarray(Image.open(ucm_path)).astype(float)
    panel_human = np.where(edges(human), 0, 255).astype(np.uint8)
    panel_ucm = (255 - 255 * ucm / max(ucm.max(), 1)).astype(np.uint8)
    rng = np.random.RandomState(1)
    palette = rng.randint(60, 256, (labels.max() + 1, 3)).astype(np.uint8)
    panel_level = palette[labels]
    panel_level[edges(labels)] = 0
    grey = lambda p: np.repeat(p[:, :, None], 3, axis=2)
    gap = np.full((human.shape[0], 8, 3), 255, np.uint8)
    Image.fromarray(np.hstack([grey(panel_human), gap, grey(panel_ucm), gap, panel_level])).save(out)


if __name__ == "__main__":
    main()
