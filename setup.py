"""The build step pyproject.toml leaves to code: the extension plyswap._plyswap
is built by the project's own CMake build (only its target, with no tests and
no desktop program) and copied into the package; the version is the
project's one, from CMakeLists.txt."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(plyswap VERSION (\S+)", text)[1]


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", "-DPLYSWAP_BUILD_APP=OFF", "-DPLYSWAP_BUILD_E2E=OFF",
                     "-DPLYSWAP_BUILD_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(build), "--target", "plyswap_python",
                        "-j", jobs], check=True)
        built = next((build / "python" / "plyswap").glob("_plyswap*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(version=project_version(),
      ext_modules=[Extension("plyswap._plyswap", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
