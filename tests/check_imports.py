#!/usr/bin/env python3
"""Fails unless each Windows executable imports only DLLs that Windows ships
itself, so that it runs where it is copied with nothing installed beside it.

    check_imports.py OBJDUMP EXE...
"""

import re
import subprocess
import sys

# Windows' own libraries; the C runtime is the one every Windows has had
# since XP. A MinGW runtime (libstdc++-6, libgcc_s_seh-1, libwinpthread-1)
# among the imports means it was linked dynamically.
# bcrypt.dll is CNG, whose digests trobek-scan's checksums are.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "user32.dll", "advapi32.dll",
               "bcrypt.dll", "shell32.dll", "ucrtbase.dll"}


def check(objdump, exe):
    headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    imports = [name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)]
    if not imports:
        print(f"{exe}: no imports found; is it a PE executable?")
        return 1
    foreign = [name for name in imports
               if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-")]
    print(f"{exe} imports: {', '.join(imports)}")
    if foreign:
        print(f"not shipped with Windows: {', '.join(foreign)}")
        return 1
    return 0


def main(objdump, exes):
    return max(check(objdump, exe) for exe in exes)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
