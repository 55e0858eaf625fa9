#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_cmake glfw3 "$(tree_of glfw3)" -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF \
  -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
