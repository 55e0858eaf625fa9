#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson libnice "$(tree_of libnice)" -Dgstreamer=enabled -Dcrypto-library=openssl \
  -Dgupnp=disabled -Dexamples=disabled -Dtests=disabled -Dgtk_doc=disabled -Dintrospection=disabled
