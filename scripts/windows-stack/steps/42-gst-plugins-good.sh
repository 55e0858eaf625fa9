#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson gst-plugins-good "$(tree_of gst-plugins-good1.0)" -Dauto_features=disabled \
  -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Dorc=disabled -Ddoc=disabled \
  -Drtp=enabled -Drtpmanager=enabled -Dudp=enabled -Ddebugutils=enabled -Dautodetect=enabled \
  -Dvideofilter=enabled
