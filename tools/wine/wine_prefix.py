"""A private 32-bit Wine prefix: the environment its programs run in, how it is booted, and
what a test writes into it: COM ports mapped to ptys, and registry entries such as a present
Ports device that SetupAPI lists."""

import os
import shutil
import subprocess
import time

WINE = shutil.which("wine") or "/usr/bin/wine"
WINEBOOT = shutil.which("wineboot") or "/usr/bin/wineboot"
WINESERVER = shutil.which("wineserver") or "/usr/bin/wineserver"
WINE_FONTS = "/usr/share/wine/fonts"

# The Ports setup class, under which SetupAPI lists serial ports.
PORTS_CLASS_GUID = "{4D36E978-E325-11CE-BFC1-08002BE10318}"
DEVICE_NAME = "Zentap USB-Serial Communications Port"


def clean_env(prefix, display, lang):
    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE", "WINEDLLOVERRIDES"))}
    env.update(WINEPREFIX=prefix, WINEARCH="win32", WINEDEBUG="-all", LANG=lang, LC_ALL=lang)
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def locale_installed(lang):
    """Wine takes the system language from the C library's locale: one that is not generated
    falls back to C, which Wine reports as English (0x0409)."""
    wanted = lang.lower().replace("utf-8", "utf8")
    out = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
    return wanted in out.split()


# With no window manager on the Xvfb, Wine's X11 driver waits 2 s for one at every window it
# destroys; unmanaged windows are destroyed at once and look the same to the program.
UNMANAGED_REG = ("Windows Registry Editor Version 5.00\r\n\r\n"
                 "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n\"Managed\"=\"N\"\r\n")


def make_prefix(prefix, display=None, managed=False):
    """A fresh 32-bit prefix; returns when the wineserver has written its registry. Its windows
    are left to the window manager (title bars, moving) only when managed is true."""
    env = clean_env(prefix, display, "en_US.UTF-8")
    subprocess.run([WINEBOOT, "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300, check=True)
    # Wine's own fonts (fonts-wine) draw the title bar's buttons and the dialogs' default face;
    # wineboot leaves the prefix's font folder empty.
    if os.path.isdir(WINE_FONTS):
        fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        for name in os.listdir(WINE_FONTS):
            shutil.copy(os.path.join(WINE_FONTS, name), fonts)
    if not managed:
        reg = os.path.join(prefix, "unmanaged.reg")
        with open(reg, "w", encoding="utf-16") as f:
            f.write(UNMANAGED_REG)
        subprocess.run([WINE, "regedit", "/S", reg], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=True)
        os.unlink(reg)
    subprocess.run([WINESERVER, "-w"], env=env, timeout=120)


def regedit(env, text, folder, timeout=120):
    """Imports a .reg text into the registry of env's prefix (the file is written in folder)."""
    path = os.path.join(folder, "import-%d.reg" % time.monotonic_ns())
    with open(path, "w", encoding="utf-16") as f:
        f.write(text)
    subprocess.run([WINE, "regedit", "/S", path], env=env, timeout=timeout,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    os.unlink(path)


def _com_link(prefix, number):
    return os.path.join(prefix, "dosdevices", "com%d" % number)


def map_com(prefix, number, device_path):
    """COM<number> opens device_path (a pty's slave side)."""
    link = _com_link(prefix, number)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(device_path, link)


def unmap_com(prefix, number):
    link = _com_link(prefix, number)
    if os.path.lexists(link):
        os.unlink(link)


def _port_key(instance):
    return "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\USB\\VID_1F3A&PID_7001\\" + instance


def port_device_reg(com, instance, friendly=None):
    """The .reg text of a present serial port device that SetupAPI lists in the Ports class."""
    name = friendly if friendly is not None else "%s (COM%d)" % (DEVICE_NAME, com)
    quote = lambda s: s.replace("\\", "\\\\").replace('"', '\\"')
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[%s]\r\n"
            "\"ClassGUID\"=\"%s\"\r\n"
            "\"Class\"=\"Ports\"\r\n"
            "\"FriendlyName\"=\"%s\"\r\n"
            "\"DeviceDesc\"=\"%s\"\r\n"
            % (_port_key(instance), PORTS_CLASS_GUID, quote(name), DEVICE_NAME))


def port_device_removal_reg(instance):
    """The .reg text that takes that device away again."""
    return "Windows Registry Editor Version 5.00\r\n\r\n[-%s]\r\n" % _port_key(instance)


def font_link_reg(face, fallbacks):
    """The .reg text that draws the characters face lacks with the fallback fonts ("file,face"
    each)."""
    data = "".join(f + "\0" for f in fallbacks) + "\0"
    hexed = ",".join("%02x" % b for b in data.encode("utf-16-le"))
    return ("Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
            "FontLink\\SystemLink]\r\n\"%s\"=hex(7):%s\r\n" % (face, hexed))
