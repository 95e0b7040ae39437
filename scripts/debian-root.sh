# shellcheck shell=bash
# Debian roots for the checks that need a whole system of a release: the
# host's Debian mirror, a minimal root of a release made once with
# debootstrap and kept as a tarball, and the kernel's file systems mounted
# into a root for a chroot. Sourced by scripts/debian13, scripts/upgrade and
# scripts/debian-checks; needs root.

# The Debian mirror the host's apt uses (it holds every release).
qv_mirror() {
    local uri
    uri=$( (cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true) |
        awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }')
    [[ -n "$uri" ]] || uri=$( (cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true) |
        awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\/.*\/debian\/?$/) { print $i; exit } }')
    [[ -n "$uri" ]] || { echo "no Debian mirror in the host's apt sources" >&2; return 1; }
    echo "$uri"
}

qv_mounted=()
# Unmounts, newest first, what qv_mount_in mounted.
qv_unmount_all() {
    local i
    for ((i = ${#qv_mounted[@]} - 1; i >= 0; i--)); do umount -l "${qv_mounted[i]}" 2>/dev/null || true; done
    qv_mounted=()
}

# qv_mount_in ROOT: the kernel's file systems for a chroot, and a private
# /tmp and /run. The root is made a mount of its own, as "/" is (a sandbox
# inside changes its propagation).
qv_mount_in() {
    mount --bind "$1" "$1" && mount --make-private "$1" && qv_mounted+=("$1")
    mount -t proc proc "$1/proc" && qv_mounted+=("$1/proc")
    mount -t sysfs sysfs "$1/sys" && qv_mounted+=("$1/sys")
    mount --rbind /dev "$1/dev" && mount --make-rslave "$1/dev" && qv_mounted+=("$1/dev")
    mount -t tmpfs tmpfs "$1/tmp" && qv_mounted+=("$1/tmp")
    mount -t tmpfs tmpfs "$1/run" && qv_mounted+=("$1/run")
}

# qv_bind_in ROOT DIR TARGET [ro]: DIR seen at TARGET inside ROOT.
qv_bind_in() {
    mkdir -p "$1$3"
    mount --bind "$2" "$1$3" && qv_mounted+=("$1$3")
    [[ ${4:-} != ro ]] || mount -o remount,bind,ro "$1$3"
}

# qv_base_root SUITE: prints the tarball of a minimal root of the release
# (debootstrap's minbase from the host's mirror, and systemd), made once into
# $QV_BASE_CACHE (default /var/cache/quorvel/base) and made again when how it
# is made or the mirror changes. piuparts takes it as its base as it is.
qv_base_root() {
    local suite=$1 cache=${QV_BASE_CACHE:-/var/cache/quorvel/base} mirror key tarball work
    mirror=$(qv_mirror) || return 1
    key=$( (declare -f qv_base_root; echo "$suite $mirror") | sha256sum | cut -c1-16)
    tarball=$cache/$suite-$key.tar.gz
    if [[ ! -f $tarball ]]; then
        mkdir -p "$cache"
        rm -f "$cache/$suite"-*.tar.gz
        work=$(mktemp -d "${TMPDIR:-/var/tmp}/qv-base.XXXXXX")
        # With the init the device boots (systemd), which a package's
        # dependencies must never take away.
        if ! debootstrap --variant=minbase --include=systemd-sysv "$suite" "$work/root" "$mirror" \
            >"$work/debootstrap.log" 2>&1; then
            tail -n 30 "$work/debootstrap.log" >&2
            rm -rf "$work"
            echo "debootstrap of $suite failed" >&2
            return 1
        fi
        # In a container debootstrap makes these links into the host's.
        local d
        for d in proc sys; do
            if [[ -L "$work/root/$d" ]]; then rm -f "$work/root/$d" && mkdir "$work/root/$d"; fi
        done
        rm -rf "$work/root/var/cache/apt/archives/"*.deb
        tar -C "$work/root" -czf "$tarball.new" . && mv "$tarball.new" "$tarball"
        rm -rf "$work"
    fi
    echo "$tarball"
}

# The last release: the build the devices in the field run.
qv_previous_commit=${QV_PREVIOUS_BUILD:-3c6732fcca31ac8f074d0551e884bceae94c0113}

# qv_previous_build SRC SUITE: prints the folder of the previous build's
# amd64 packages for the release, built from its commit in the clone SRC
# once and kept in /var/cache/quorvel/previous (QV_PREVIOUS_CACHE moves
# it): for Debian 12 on the host,
# for Debian 13 in the root of scripts/debian13.
qv_previous_build() {
    local src=$1 suite=$2 out tree
    out=${QV_PREVIOUS_CACHE:-/var/cache/quorvel/previous}/$qv_previous_commit-$suite
    if ls "$out"/kma_*.deb >/dev/null 2>&1; then
        echo "$out"
        return 0
    fi
    if ! git -C "$src" cat-file -e "$qv_previous_commit^{commit}" 2>/dev/null; then
        echo "the previous build's commit $qv_previous_commit is not in this clone (a shallow one?)" >&2
        return 1
    fi
    echo "== building the previous build ($qv_previous_commit) for Debian $suite" >&2
    tree=$(mktemp -d "${TMPDIR:-/var/tmp}/qv-previous.XXXXXX")
    mkdir -p "$tree/quorvel-screen-tools"
    git -C "$src" archive "$qv_previous_commit" | tar -x -C "$tree/quorvel-screen-tools"
    # As scripts/package builds: for this release, saying so in the version.
    # shellcheck disable=SC2016
    local builder=(bash -c 'cd "$1" &&
        v=$(scripts/package-version) && s=$(scripts/package-version --suite) &&
        sed -i "1s/^\([^ ]*\) ([^)]*) [^;]*;/\1 ($v) $s;/" debian/changelog &&
        DEB_BUILD_OPTIONS="nocheck parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -b -us -uc -Pnocheck >../build.log 2>&1 ||
        { tail -n 40 ../build.log >&2; exit 1; }' build)
    local status=0
    if [[ $suite == bookworm ]]; then
        "${builder[@]}" "$tree/quorvel-screen-tools" || status=$?
    else
        local root=${QV_DEBIAN13_CACHE:-/var/cache/quorvel/debian13}/root saved=("${qv_mounted[@]}")
        if [[ ! -x $root/usr/bin/dpkg-buildpackage ]]; then
            echo "no Debian 13 root to build in: run scripts/debian13 first" >&2
            rm -rf "$tree"
            return 1
        fi
        qv_mounted=()
        qv_mount_in "$root"
        qv_bind_in "$root" "$tree" /previous
        chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            "${builder[@]}" /previous/quorvel-screen-tools || status=$?
        qv_unmount_all
        qv_mounted=("${saved[@]}")
    fi
    if ((status == 0)); then
        rm -rf "$out" && mkdir -p "$out"
        cp "$tree"/*.deb "$out"/
        rm -f "$out"/*-dbgsym_*
    fi
    rm -rf "$tree"
    ((status == 0)) || { echo "the previous build failed" >&2; return 1; }
    echo "$out"
}
