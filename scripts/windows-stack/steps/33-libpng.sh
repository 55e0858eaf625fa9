#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_cmake libpng "$(tree_of libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF
