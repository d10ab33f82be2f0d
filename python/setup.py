"""Wheel tags. With the library placed next to the package (zovra/libzovra.so.1 or
zovra/zovra.dll, as scripts/build-wheels.sh does) the wheel carries it and is tagged for that
platform (py3-none-linux_x86_64, py3-none-win_amd64: ctypes, so any Python 3); without it the
package is pure Python and finds the system's library."""
from pathlib import Path

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: sdist and direct installs only
    bdist_wheel = None

PLATFORMS = {"libzovra.so.1": "linux_x86_64", "zovra.dll": "win_amd64"}
HERE = Path(__file__).resolve().parent
carried = [name for name in PLATFORMS if (HERE / "zovra" / name).exists()]
if len(carried) > 1:
    raise SystemExit(f"zovra/ holds {' and '.join(carried)}: one library per wheel")


class CarriesLibrary(Distribution):
    """The files go to the platform's library folder, as a compiled extension's would."""

    def has_ext_modules(self) -> bool:
        return True


options: dict[str, object] = {}
if bdist_wheel is not None and carried:
    class PlatformWheel(bdist_wheel):  # type: ignore[misc,valid-type]
        def finalize_options(self) -> None:
            self.plat_name = PLATFORMS[carried[0]]
            self.plat_name_supplied = True
            super().finalize_options()

        def get_tag(self) -> tuple[str, str, str]:
            return "py3", "none", PLATFORMS[carried[0]]

    options = {"cmdclass": {"bdist_wheel": PlatformWheel}, "distclass": CarriesLibrary}

setup(**options)
