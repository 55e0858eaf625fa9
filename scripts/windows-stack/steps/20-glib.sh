#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson glib "$(tree_of glib2.0)" -Dnls=disabled -Dtests=false -Dinstalled_tests=false \
  -Dman=false -Dgtk_doc=false -Dsysprof=disabled -Dlibelf=disabled -Dselinux=disabled \
  -Dxattr=false -Dlibmount=disabled -Ddtrace=false -Dsystemtap=false
