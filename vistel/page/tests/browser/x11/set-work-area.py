#!/usr/bin/env python3
"""Publishes a work area on a bare X server the way a window manager does (EWMH), so toolkits that
read _NET_WORKAREA see it: the root window names itself as the supporting WM check window and lists
_NET_WORKAREA as supported. Usage: set-work-area.py WIDTH HEIGHT (uses $DISPLAY). Only libX11."""
import ctypes, sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                              ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

XA_ATOM, XA_CARDINAL, XA_WINDOW, PROP_MODE_REPLACE = 4, 6, 33, 0

d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open display")
root = x.XDefaultRootWindow(d)
atom = lambda name: x.XInternAtom(d, name, 0)


def put(name, kind, values):
    data = (ctypes.c_ulong * len(values))(*values)  # format 32 travels as longs in Xlib
    x.XChangeProperty(d, root, atom(name), kind, 32, PROP_MODE_REPLACE, data, len(values))


width, height = int(sys.argv[1]), int(sys.argv[2])
put(b"_NET_SUPPORTING_WM_CHECK", XA_WINDOW, [root])
put(b"_NET_SUPPORTED", XA_ATOM, [atom(b"_NET_WORKAREA")])
put(b"_NET_CURRENT_DESKTOP", XA_CARDINAL, [0])
put(b"_NET_WORKAREA", XA_CARDINAL, [0, 0, width, height])
x.XSync(d, 0)
x.XCloseDisplay(d)
