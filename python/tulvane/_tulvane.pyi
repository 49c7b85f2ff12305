# Types of the compiled module; the documented functions are in __init__.py.
from typing import Optional, Tuple, Union

import numpy as np

__version__: str

class Generator:
    state: int
    def __init__(self, state: int = 1) -> None: ...

def boundary_map(image: np.ndarray, *, channels: str = "bgr", precise: bool = False,
                 threads: int = 0, generator: Optional[Generator] = None) -> np.ndarray: ...

def _edge_map(image: np.ndarray, channels: str, model: str, thin: bool) -> np.ndarray: ...

class _Segmentation:
    levels: np.ndarray
    thresholds: np.ndarray
    n_regions: np.ndarray
    map: np.ndarray
    basins: np.ndarray
    merge_tree: Tuple[np.ndarray, np.ndarray]
    ucm2: np.ndarray
    def save(self, labels_dir: str, regions_dir: str, hierarchy_dir: str, ucm_out: str,
             image: str) -> None: ...

def _segment(photo: Optional[np.ndarray], map: Optional[np.ndarray], channels: str,
             threads: int) -> _Segmentation: ...

class _EdgeHierarchy:
    def arrays(self) -> dict: ...
    def save(self, dir: str, name: str) -> None: ...
    def render(self, photo: Optional[np.ndarray], layout: str, channels: str) -> np.ndarray: ...
    def html(self, path: str, photo: Optional[np.ndarray], name: str, channels: str) -> None: ...

def _hierarchy_of_files(labels_dir: str, regions_dir: str, image: str,
                        threads: int) -> _EdgeHierarchy: ...
def _hierarchy_of_segmentation(segmentation: _Segmentation, threads: int) -> _EdgeHierarchy: ...
def _evaluate_arrays(maps: list, truths: Union[list, str], levels: list, thresholds: int,
                     max_dist: float, jobs: int, allow_missing: bool,
                     skip_strays: bool, nms: bool, thin: bool,
                     truth_edges: bool) -> Tuple[str, dict]: ...
def _read_image(path: str, grey: bool) -> np.ndarray: ...
