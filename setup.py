"""The compiled part of `pip install .`: the CMake build's target
tulvane_python_module, copied where setuptools puts the extension. Every
other setting is in pyproject.toml."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = os.path.dirname(os.path.abspath(__file__))


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = str(os.cpu_count() or 2)
        subprocess.check_call([
            "cmake", "-S", here, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DTOOLCHAIN_TESTS=OFF", "-DTOOLCHAIN_BENCHMARKS=OFF",
            "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", build, "--target", "tulvane_python_module",
                               "-j", jobs])
        built = glob.glob(os.path.join(build, "python", "tulvane", "_tulvane*.so"))
        if not built:
            raise RuntimeError("the CMake build made no tulvane/_tulvane module")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[Extension("tulvane._tulvane", sources=[])], cmdclass={"build_ext": CMakeBuild})
