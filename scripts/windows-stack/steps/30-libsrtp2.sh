#!/bin/bash
set -euo pipefail; . "$RECIPE/env.sh"
# OpenSSL crypto: AES-GCM, which webrtcbin's SRTP profiles can use.
stack_meson libsrtp2 "$(tree_of libsrtp2)" --default-library=shared -Dcrypto-library=openssl \
  -Dcrypto-library-kdf=disabled -Dtests=disabled -Dpcap-tests=disabled -Ddoc=disabled
