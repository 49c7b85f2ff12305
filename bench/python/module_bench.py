#!/usr/bin/python3
"""The compiled module against the programs, side by side in one run.

    PYTHONPATH=build/python bench/python/module_bench.py [BUILD_BIN] [PHOTO]

Prints, each as the median and range over repeated runs:
- boundary_map on a 481 x 321 photo in-process against Ormisk as a process
  (which decodes the photo, computes, encodes and writes the map);
- two threads computing maps at once against one map (the GIL is released:
  below 2x means the two overlap), with OpenCV on one thread each;
- segment + edge_hierarchy + save in-process against TulvaneSegment and
  TulvaneHierarchy with their files;
- reference counts and resident memory over 1000 calls of boundary_map.
PHOTO defaults to the bundled coffee.png cut to 481 x 321.
"""

import gc
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
from PIL import Image

import tulvane

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
binDir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "bin")
work = tempfile.mkdtemp()
if len(sys.argv) > 2:
    photoPath = sys.argv[2]
else:
    photoPath = os.path.join(work, "photo.png")
    Image.open(os.path.join(root, "samples", "images", "coffee.png")).convert("RGB").crop(
        (0, 0, 481, 321)).save(photoPath)
photo = np.ascontiguousarray(np.asarray(Image.open(photoPath).convert("RGB"))[:, :, ::-1])


def timed(function, runs=7):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), min(times), max(times)


def show(name, figures):
    median, low, high = figures
    print("%-58s %8.1f ms  (%.1f .. %.1f)" % (name, median * 1e3, low * 1e3, high * 1e3))
    return median


def program(*args):
    subprocess.run(args, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


print("photo %s, %d x %d" % (photoPath, photo.shape[1], photo.shape[0]))
inProcess = show("boundary_map in-process", timed(lambda: tulvane.boundary_map(photo)))
asProcess = show("Ormisk --format png as a process",
                 timed(lambda: program(os.path.join(binDir, "Ormisk"), "--format", "png",
                                       "--independent", photoPath)))
print("  ratio process / in-process: %.2f" % (asProcess / inProcess))

one = show("one map, one OpenCV thread", timed(lambda: tulvane.boundary_map(photo, threads=1)))


def two_at_once():
    threads = [threading.Thread(target=lambda: tulvane.boundary_map(photo, threads=1))
               for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


two = show("two maps on two Python threads at once", timed(two_at_once))
print("  two / one: %.2f (2.0 if the GIL were held)" % (two / one))


def pipeline_in_process():
    h = tulvane.edge_hierarchy(tulvane.segment(photo))
    out = os.path.join(work, "py")
    os.makedirs(out, exist_ok=True)
    h.save(out, "photo")


def pipeline_programs():
    for d in ("labels", "regions", "hierarchy"):
        shutil.rmtree(os.path.join(work, d), ignore_errors=True)
        os.makedirs(os.path.join(work, d))
    program(os.path.join(binDir, "TulvaneSegment"), photoPath, "--labels", "labels", "--regions",
            "regions", "--image", "photo")
    program(os.path.join(binDir, "TulvaneHierarchy"), "--labels", "labels", "--regions", "regions",
            "--out", "hierarchy", "--image", "photo")


a = show("segment + edge_hierarchy + save in-process", timed(pipeline_in_process, 5))
b = show("TulvaneSegment + TulvaneHierarchy with their files", timed(pipeline_programs, 5))
print("  ratio programs / in-process: %.2f" % (b / a))

small = np.ascontiguousarray(photo[:64, :64])
gc.collect()
refsBefore = sys.getrefcount(small), len(gc.get_objects())
rssBefore = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
for _ in range(1000):
    tulvane.boundary_map(small)
gc.collect()
refsAfter = sys.getrefcount(small), len(gc.get_objects())
rssAfter = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("1000 calls: reference count of the input %d -> %d, objects %d -> %d, peak RSS %d -> %d kB"
      % (refsBefore[0], refsAfter[0], refsBefore[1], refsAfter[1], rssBefore, rssAfter))
shutil.rmtree(work)
