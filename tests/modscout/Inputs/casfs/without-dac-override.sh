#!/bin/sh
# Runs a command without root's right to read any file or directory, so that
# permission bits count for it as for everyone else.
if [ "$(id -u)" = 0 ]; then
  exec setpriv --bounding-set=-dac_override,-dac_read_search \
    --inh-caps=-dac_override,-dac_read_search -- "$@"
fi
exec "$@"
