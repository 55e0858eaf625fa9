#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson gst-plugins-base "$(tree_of gst-plugins-base1.0)" -Dauto_features=disabled \
  -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Dorc=disabled -Ddoc=disabled \
  -Dintrospection=disabled -Dtools=enabled -Dapp=enabled -Dvideoconvertscale=enabled \
  -Dvideotestsrc=enabled -Dvideorate=enabled -Dtypefind=enabled -Dplayback=enabled \
  -Dpbtypes=enabled -Daudiotestsrc=enabled -Daudioconvert=enabled
