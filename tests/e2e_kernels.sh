#!/usr/bin/env bash
# The client library's table of cases on the kernels players run: Debian
# 11's, 12's and 13's (5.10, 6.1, 6.12), each booted in qemu (software
# emulation: no KVM needed) with this machine's root file system shared
# read-only over 9p, so that the same drivers, helpers' fakes and Python
# run there. The rows whose result depends on the kernel (how a helper's
# end is told under every SIGCHLD set-up, a status taken by another waiter)
# must come out as on this machine's kernel, in C, through the shared
# library and in Python.
# Usage: e2e_kernels.sh C_DRIVER SHARED_DRIVER [SUITE...] (default: bullseye bookworm trixie)
# Python loads the library $MOSSGROVE_CLIENT_LIBRARY names, with
# $MOSSGROVE_TEST_PRELOAD (a sanitizer's runtime) loaded first when set.
C_DRIVER=$(realpath "$1")
SHARED_DRIVER=$(realpath "$2")
shift 2
SUITES=("$@")
[ ${#SUITES[@]} -gt 0 ] || SUITES=(bullseye bookworm trixie)
HERE=$(realpath "$(dirname "$0")")
ROOT_SCRIPT=$HERE/../scripts/debian_root.sh
# shellcheck source=lib.sh
. "$HERE/lib.sh"
ROWS='^(exit [0-3]|killed|lost|grandchild$|dock exit 3)'

# initramfs SUITE KERNEL_TREE OUT: a busybox init that loads what 9p over
# virtio needs from that kernel's modules, mounts this machine's root
# read-only with fresh /proc, /dev, /tmp and /run, runs /cmd in it, and
# powers off. Scratch files go to a tmpfs on /dev/shm (TMPDIR): /tmp may
# hold the tree under test.
initramfs() {
  local tree=$2 out=$3 mods dir=$RUNTIME/initrd-$1
  # Debian 13 keeps them under /usr.
  mods=$(ls -d "$tree"/lib/modules/* "$tree"/usr/lib/modules/* 2>/dev/null | head -1)
  mkdir -p "$dir/bin" "$dir/modules"
  cp /bin/busybox "$dir/bin/busybox"
  : >"$dir/modules.order"
  local -A seen=()
  # add NAME: the module and, first, what it depends on.
  add() {
    local name=${1//-/_} path deps dep
    [ -z "${seen[$name]:-}" ] || return 0
    seen[$name]=1
    path=$(find "$mods/kernel" -regextype posix-extended \
      -regex ".*/${name//_/[-_]}\.ko(\.xz|\.zst)?" | head -1)
    [ -n "$path" ] || return 0  # built in
    case $path in
    *.xz) xz -dc "$path" >"$dir/modules/$name.ko" ;;
    *.zst) zstd -qdc "$path" >"$dir/modules/$name.ko" ;;
    *) cp "$path" "$dir/modules/$name.ko" ;;
    esac
    # Its .modinfo strings name what it needs loaded first.
    deps=$(tr '\0' '\n' <"$dir/modules/$name.ko" | sed -n 's/^depends=//p' | head -1)
    for dep in ${deps//,/ }; do add "$dep"; done
    echo "$name.ko" >>"$dir/modules.order"
  }
  for m in virtio_pci 9pnet_virtio 9p; do add "$m"; done
  cat >"$dir/init" <<'INIT'
#!/bin/busybox sh
b=/bin/busybox
$b mkdir -p /proc /dev /newroot
$b mount -t proc proc /proc
$b mount -t devtmpfs dev /dev
for m in $($b cat /modules.order); do $b insmod "/modules/$m"; done
$b mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /newroot || $b poweroff -f
$b mount -t proc proc /newroot/proc
$b mount -t sysfs sys /newroot/sys
$b mount -t devtmpfs dev /newroot/dev
$b mkdir -p /newroot/dev/shm
$b mount -t tmpfs shm /newroot/dev/shm
echo "kernel $($b uname -r)"
$b chroot /newroot /bin/sh -c "$($b cat /cmd)"
echo "vm-exit $?"
$b poweroff -f
INIT
  chmod 755 "$dir/init"
  cp "$RUNTIME/cmd" "$dir/cmd"
  (cd "$dir" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$out")
}

# What runs inside: the rows that depend on the kernel, in every language.
cat >"$RUNTIME/cmd" <<CMD
cd "$HERE/.." && export PATH=/usr/bin:/bin HOME=/dev/shm TMPDIR=/dev/shm CASES='$ROWS' MOSSGROVE_C_DRIVER='$C_DRIVER' \
  MOSSGROVE_C_SHARED_DRIVER='$SHARED_DRIVER' ASAN_OPTIONS=detect_leaks=0 LD_LIBRARY_PATH='$(dirname "$SHARED_DRIVER")' \
  MOSSGROVE_CLIENT_LIBRARY='${MOSSGROVE_CLIENT_LIBRARY:-}' ${MOSSGROVE_TEST_PRELOAD:+LD_PRELOAD='$MOSSGROVE_TEST_PRELOAD'} && \
  /usr/bin/python3 client/testdata/cases_test.py 2>&1
CMD

for suite in "${SUITES[@]}"; do
  tree=$("$ROOT_SCRIPT" "$suite" extract linux-image-amd64) || { bad "$suite: its kernel"; continue; }
  kernel=$(ls "$tree"/boot/vmlinuz-*)
  initramfs "$suite" "$tree" "$RUNTIME/initrd-$suite.gz"
  start=$SECONDS
  # A kernel that panicked while booting under software emulation (seen
  # once in Debian 13's, patching its own code on the second CPU) never
  # reached our init: it is booted once more.
  for attempt in 1 2; do
    # The VM ends by powering off; a limit all the same, should it hang.
    timeout 1200 qemu-system-x86_64 -machine q35 -cpu max -smp 2 -m 2048 -nographic -no-reboot \
      -kernel "$kernel" -initrd "$RUNTIME/initrd-$suite.gz" -append "console=ttyS0 quiet panic=-1" \
      -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
      >"$RUNTIME/vm-$suite.log" 2>&1
    running=$(grep -ao 'kernel [0-9.]*[0-9]' "$RUNTIME/vm-$suite.log" | head -1 | cut -d' ' -f2)
    [ -z "$running" ] && [ "$attempt" = 1 ] && grep -q 'Kernel panic' "$RUNTIME/vm-$suite.log" || break
    echo "$suite: the kernel panicked while booting; booting it again" >&2
  done
  summary=$(grep -E '^(OK|FAILED)' "$RUNTIME/vm-$suite.log" | tr -d '\r')
  if [ "$summary" = OK ]; then
    ok "$suite: Linux $running, every row as here ($((SECONDS - start)) s)"
  else
    bad "$suite: Linux ${running:-(did not boot)}, every row as here" "$(grep -E 'FAIL:|First differing|^[-+] |^\?' "$RUNTIME/vm-$suite.log" | head -40)"
    tail -30 "$RUNTIME/vm-$suite.log" >&2
  fi
done
finish
