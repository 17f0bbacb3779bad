#!/bin/sh
# Runs a command in a network namespace of its own that holds only a loopback interface, so tests
# that need the fixed preview port 38653 can run side by side without meeting each other (or a
# Korvel the developer has open). Works as root, and for other users where user namespaces are
# allowed.
PATH=$PATH:/usr/sbin:/sbin
exec unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' private-loopback "$@"
