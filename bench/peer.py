# The peer for the benchmarks: pywebview (Debian's python3-webview, on the
# same GTK WebKit) showing the installer's page in a window like the
# installer's.
#   /usr/bin/python3 bench/peer.py PAGE   (Debian's Python, which has the module)
import sys

import webview

webview.create_window("Tessolin Installer", sys.argv[1], width=700, height=550, resizable=False)
webview.start(gui="gtk")
