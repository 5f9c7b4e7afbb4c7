"""Builds the extension with the project's own CMake build, so the module links the
same static core library as the C API and needs nothing fetched."""
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
PROJECT = HERE.parents[1]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (PROJECT / "CMakeLists.txt").is_file():
            sys.exit(f"revad: the project's sources are expected at {PROJECT}")
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.run(
            ["cmake", "-S", str(PROJECT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "-DREVAD_BUILD_TESTS=OFF", "-DREVAD_BUILD_BENCH=OFF", "-DREVAD_BUILD_PYTHON=ON",
             f"-DPython3_EXECUTABLE={sys.executable}"],
            check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "revad_python"], check=True)
        built = next((build / "bindings" / "python" / "revad").glob("_revad*.so"), None)
        if built is None:
            sys.exit("revad: the module was not built (are pybind11-dev and python3-dev installed?)")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[Extension("revad._revad", sources=[])], cmdclass={"build_ext": CMakeBuild})
