#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson gstreamer "$(tree_of gstreamer1.0)" -Dauto_features=disabled -Dtools=enabled \
  -Dtests=disabled -Dexamples=disabled -Dbenchmarks=disabled -Dintrospection=disabled \
  -Dnls=disabled -Ddoc=disabled -Dcheck=enabled -Dcoretracers=enabled -Dgst_debug=true
