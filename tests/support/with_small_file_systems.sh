#!/bin/sh
# Runs a test program in a mount namespace of its own, with a small file system that the test fills
# ($VEXAL_FULL_FOLDER), a read-only one holding the folder "existing" ($VEXAL_READONLY_FOLDER) and one
# whose every inode is taken, holding the folder "existing" too ($VEXAL_NO_INODES_FOLDER). The mounts end
# with the program. Where namespaces or mounts are not allowed, the program runs without them and its
# tests that need them are skipped.
if [ -z "$VEXAL_IN_OWN_NAMESPACE" ]; then
  if unshare --mount --propagation private true 2>/dev/null; then
    VEXAL_IN_OWN_NAMESPACE=1 exec unshare --mount --propagation private sh "$0" "$@"
  fi
  exec "$@"
fi
base=$(mktemp -d)
mkdir "$base/full" "$base/readonly" "$base/noinodes"
# Two inodes: the root and "existing"; nothing more can be made there.
if mount -t tmpfs -o size=4m tmpfs "$base/full" && mount -t tmpfs -o size=64k tmpfs "$base/readonly" &&
  mkdir "$base/readonly/existing" && mount -o remount,ro "$base/readonly" &&
  mount -t tmpfs -o size=64k,nr_inodes=2 tmpfs "$base/noinodes" && mkdir "$base/noinodes/existing"; then
  VEXAL_FULL_FOLDER="$base/full" VEXAL_READONLY_FOLDER="$base/readonly" \
    VEXAL_NO_INODES_FOLDER="$base/noinodes/existing" "$@"
else
  "$@"
fi
status=$?
umount "$base/full" 2>/dev/null
umount "$base/readonly" 2>/dev/null
umount "$base/noinodes" 2>/dev/null
rm -rf "$base"
exit $status
