#!/bin/bash
# webrtcbin and what it needs (libnice, libsrtp2, OpenSSL for DTLS, OpenH264) must be in first.
set -euo pipefail; . "$RECIPE/env.sh"
stack_meson gst-plugins-bad "$(tree_of gst-plugins-bad1.0)" -Dauto_features=disabled \
  -Dexamples=disabled -Dtests=disabled -Dnls=disabled -Dorc=disabled -Ddoc=disabled \
  -Dintrospection=disabled -Dwebrtc=enabled -Ddtls=enabled -Dsrtp=enabled -Dsctp=enabled \
  -Dsctp-internal-usrsctp=enabled -Dopenh264=enabled -Dvideoparsers=enabled -Dsdp=enabled -Drtp=enabled
