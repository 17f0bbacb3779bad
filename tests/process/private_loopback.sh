#!/bin/sh
# Runs a command in a network namespace of its own that holds only a loopback interface, so tests
# that need the fixed preview port 38653 can run side by side without meeting each other (or a
# Korvel the developer has open). Real root gets only the network namespace, so its tests can still
# act as other accounts; anyone else (or root already inside a user namespace) gets a user
# namespace too, where user namespaces are allowed.
PATH=$PATH:/usr/sbin:/sbin
user=--map-root-user
if [ "$(id -u)" = 0 ] && [ "$(awk 'NR == 1 { print $1, $2, $3 }' /proc/self/uid_map)" = "0 0 4294967295" ]; then
  user=
fi
exec unshare $user --net sh -c 'ip link set lo up && exec "$@"' private-loopback "$@"
