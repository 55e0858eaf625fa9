#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson openh264 "$(tree_of openh264)" --default-library=shared -Dtests=disabled
