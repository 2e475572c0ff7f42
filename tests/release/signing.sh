#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2022 the Zandrel authors
# SPDX-License-Identifier: BSD-2-Clause
# The signing step, tried on a release as a maintainer and users of Debian,
# Fedora and openSUSE meet it, with keys made for this run alone (never kept),
# after the release's commit: signatures that bear the key's time, that gpgv
# and sqv accept and a changed byte that they refuse, the same bytes when
# signed again, a file of the maintainer's kept, a missing key refused with
# the release left as it was, the apt repository installed from and upgraded
# in bare Debian 12 and 13 roots, and the RPM repository by dnf and zypper
# into empty roots, while a changed index or package is refused; every RPM
# package verified by rpm with the key and refused with another;
# check-release.sh on the signed release, with the release itself standing
# for the one made again (tests/release/windows.sh makes it again for real),
# naming a changed byte; and each exit code of the scripts' contract.
# Needs root or user namespaces, as scripts/release.sh does.
#   tests/release/signing.sh DIST
# shellcheck disable=SC2016,SC2317 # commands for the bare root's sh; functions run by name
set -euo pipefail
[[ ${1:-} == in-root ]] || dist=$(realpath -- "${1:?usage: tests/release/signing.sh DIST}")
cd "$(dirname "$0")/../.."
# shellcheck source=../../scripts/lib.sh
source scripts/lib.sh
export TEST=$PWD/tests/release/signing.sh
# The repositories' names, from the table of the release.
apt_keyring=$(release_table repositories apt keyring) apt_suite=$(release_table repositories apt suite)
rpm_key=$(release_table repositories rpm key) rpm_repository_file=$(release_table repositories rpm repository)

# The repositories of one of the test's releases, as 127.0.0.1 serves them.
serve() { ln -sfn "$WORK/$1/apt" "$WORK/served/apt" && ln -sfn "$WORK/$1/rpm" "$WORK/served/rpm"; }

# Run by mmdebstrap in each bare root, whose folder it is given: the user's
# side, against the repository the test serves.
if [[ ${1:-} == in-root ]]; then
    root=$2
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive sh -c "$1"; }
    fresh_client() { in_root 'apt-get purge -y -q zandrel >/dev/null 2>&1; apt-get clean; rm -rf /var/lib/apt/lists/*'; }
    installs() { in_root 'apt-get update -q && apt-get install -y -q zandrel' >"$WORK/apt.log" 2>&1; }
    installed_version() { in_root 'dpkg-query -W -f="\${Version}" zandrel' 2>/dev/null; }
    sums_a_file() { installs && [[ $(in_root 'printf abc >/tmp/abc.bin && Zandrel /r:8 /tmp/abc.bin') == "$EXPECTED" ]]; }
    upgrades() {
        in_root 'apt-get update -q && apt-get upgrade -y -q' >"$WORK/apt.log" 2>&1 && [[ $(installed_version) == 1.0.3 ]]
    }
    refuses() { ! installs && [[ -z $(installed_version) ]]; }
    result() { # what, then the test
        if "${@:2}"; then echo "ok   ${SUITE:?}: $1"; else echo "FAIL $SUITE: $1"; tail -n 5 "$WORK/apt.log"; exit 1; fi
    }
    # What a user downloads into place, as the README says.
    mkdir -p "$root/etc/apt/keyrings"
    cp "$WORK/one/apt/$apt_keyring" "$root/etc/apt/keyrings/"
    cp "$WORK/one/apt/zandrel.sources" "$root/etc/apt/sources.list.d/"
    serve one
    result "apt-get install zandrel, then Zandrel /r:8" sums_a_file
    serve newer
    result "apt-get upgrade takes the newer version" upgrades
    for changed in changed-index changed-package; do
        fresh_client
        serve $changed
        result "a $changed is refused" refuses
    done
    exit 0
fi

rebuilt=$dist
# shellcheck source=common.sh
source tests/release/common.sh
# RSA, as releasing.md asks for RHEL's rpm; the other key ed25519.
key=$(make_openpgp_key "Zandrel test <signing@example.invalid>" rsa3072)
other_key=$(make_openpgp_key "Zandrel other test <other@example.invalid>")
[[ -n $key && -n $other_key && $key != "$other_key" ]] || { echo "FAIL two distinct test keys"; exit 1; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
address=http://127.0.0.1:$port
sign() { # folder key: the folder, a copy of the release, signed
    scripts/sign-release.sh --openpgp-key "$2" --address "$address" "$WORK/$1" >/dev/null
}
for copy in one two other; do cp -R "$dist" "$WORK/$copy"; done
echo "the maintainer's own" >"$WORK/two/notes.txt"
# Three at once, in the one release root, each in a folder of its own.
beside sign-one sign one "$key"
beside sign-two sign two "$key"
sign other "$other_key"
gather sign-one && gather sign-two
check "the two keys' signatures differ" differ "$WORK/one/SHA256SUMS.asc" "$WORK/other/SHA256SUMS.asc"
check "a key made after the commit signs at the time it was made" test \
    "$(gpgv --status-fd 1 --keyring "$WORK/one/apt/$apt_keyring" "$WORK/one/SHA256SUMS.asc" \
        "$WORK/one/SHA256SUMS" 2>/dev/null | awk '$2 == "VALIDSIG" { print $5 }')" = \
    "$(gpg --with-colons --list-keys "$key" | awk -F: '$1 == "pub" { print $6 }')"
check "a file of the maintainer's in the folder is kept" test -f "$WORK/two/notes.txt"
rm "$WORK/two/notes.txt"
check "signed twice, the same bytes" diff -r "$WORK/one" "$WORK/two"
sign two "$key"
check "signed again when signed, the same bytes" diff -r "$WORK/one" "$WORK/two"

keyring=$WORK/one/apt/$apt_keyring
cp "$WORK/one/SHA256SUMS" "$WORK/SHA256SUMS.changed"
change_byte "$WORK/SHA256SUMS.changed" 0
for verifier in gpgv sqv; do
    check "$verifier accepts SHA256SUMS.asc" $verifier --keyring "$keyring" "$WORK/one/SHA256SUMS.asc" "$WORK/one/SHA256SUMS"
    check "$verifier refuses a changed byte" fails $verifier --keyring "$keyring" "$WORK/one/SHA256SUMS.asc" "$WORK/SHA256SUMS.changed"
    check "$verifier refuses another key's signature" \
        fails $verifier --keyring "$keyring" "$WORK/other/SHA256SUMS.asc" "$WORK/other/SHA256SUMS"
done

# The maintainers' key as they publish it, armoured; and another's.
gpg --armor --export "$key" >"$WORK/maintainers-key.asc" && gpg --export "$other_key" >"$WORK/other-key.gpg"
check "check-release.sh --key, the maintainers' key: every signature good" \
    scripts/check-release.sh --rebuilt "$rebuilt" --key "$WORK/maintainers-key.asc" "$WORK/one"
check "... with another key: BAD, each signature and the keys the release carries" refuses_saying \
    '^BAD        apt/zandrel-archive-keyring.gpg: not the key given' \
    scripts/check-release.sh --rebuilt "$rebuilt" --key "$WORK/other-key.gpg" "$WORK/one"

# Signing stopped at several moments (Ctrl-C, SIGTERM, SIGKILL): the release
# as it was, or wholly signed, and nothing of the run's left once the next
# run has ended; nothing left running (scripts/test.sh sees to that).
left_by() { # pid: the folders that run made, still there
    find build "${XDG_CACHE_HOME:-$HOME/.cache}/zandrel-release-root/" "$WORK" -maxdepth 3 \
        -name "*.zandrel-$1-*" 2>/dev/null
}
unsigned=$(file_sums "$dist") signed=$(file_sums "$WORK/one")
stopped_cleanly() { # signal, seconds: signing stopped by it then, the release as it was or signed
    local stopped now
    rm -rf "$WORK/stopped" && cp -R "$dist" "$WORK/stopped"
    (exec scripts/sign-release.sh --openpgp-key "$key" --address "$address" "$WORK/stopped" >/dev/null 2>&1) &
    stopped=$!
    sleep "$2"
    kill -s "$1" $stopped 2>/dev/null || true
    wait $stopped || true
    [[ $1 != KILL ]] || sign stopped "$key" || return 1
    now=$(file_sums "$WORK/stopped")
    [[ $now == "$unsigned" || $now == "$signed" ]] || { echo "the release is neither as it was nor signed"; return 1; }
    [[ -z $(left_by $stopped) ]] || { echo "left:"; left_by $stopped; return 1; }
}
for moment in 0.2 0.8 1.5 2.5; do
    check "signing stopped by SIGTERM after $moment s: the release as it was, or signed; no folder left" stopped_cleanly TERM $moment
done
check "... by Ctrl-C after 1 s" stopped_cleanly INT 1
check "... by SIGKILL after 1.5 s: the next run signs it, and clears what the killed one left" stopped_cleanly KILL 1.5

# The scripts' one contract: each exit code, and what standard error says.
# Inputs: the release unsigned, with a byte of a package changed, and with its
# BUILDINFO naming another commit; a signed one whose Packages has a byte
# changed; a folder holding a file of the maintainer's; a release whose
# Authenticode signature is a key, and one whose signature has no signing
# time, which the root refuses; a BUILDINFO whose root needs a version of
# base-files no mirror has, made by a user other than root in a clone (a
# root of its own, in user namespaces) with an empty package cache; a clone
# whose version CHANGELOG.md gives no entry.
for copy in unsigned altered other-commit key-as-signature timeless hostile-mirror with-link; do cp -R "$dist" "$WORK/$copy"; done
sed -i 's|^mirror: .*|mirror: --setup-hook=touch /tmp/zandrel-owned|' "$WORK/hostile-mirror/BUILDINFO"
ln -s /etc/passwd "$WORK/with-link/SHA256SUMS.asc"
change_byte "$(ls "$WORK/altered"/zandrel_*_amd64.deb)" 2000
sed -i 's/^commit: .*/commit: 0123456789012345678901234567890123456789/' "$WORK/other-commit/BUILDINFO"
(cd "$WORK/other-commit" && sha256sum BUILDINFO >BUILDINFO.sha256 &&
    sed -i "s/^[0-9a-f]*  BUILDINFO$/$(cut -d' ' -f1 BUILDINFO.sha256)  BUILDINFO/" SHA256SUMS)
cp -R "$WORK/one" "$WORK/changed-packages"
change_byte "$WORK/changed-packages/apt/dists/$apt_suite/main/binary-amd64/Packages" 20
mkdir "$WORK/with-key" && printf '%s\n' '-----BEGIN PRIVATE KEY-----' >"$WORK/with-key/key.pem"
mkdir "$WORK/maintainers" && echo "the maintainer's own" >"$WORK/maintainers/notes.txt"
mkdir "$WORK/malformed" && cp "$dist/BUILDINFO" "$WORK/malformed/" && echo "no sum" >"$WORK/malformed/SHA256SUMS"
signature_named() { # release folder, file: that file listed as the Windows program's signature
    local name
    name=$(basename "$(ls "$1"/*-Windows-x86_64.zip)" .zip).exe.authenticode.pem
    cp "$2" "$1/$name" && (cd "$1" && sha256sum "$name" >>SHA256SUMS)
}
signature_named "$WORK/key-as-signature" "$WORK/with-key/key.pem"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=timeless -keyout "$WORK/timeless.key" -out "$WORK/timeless.pem" 2>/dev/null
openssl crl2pkcs7 -nocrl -certfile "$WORK/timeless.pem" -out "$WORK/timeless.p7"
signature_named "$WORK/timeless" "$WORK/timeless.p7"
user_clone
{ sed -n '1,2p; s/^SOURCE_DATE_EPOCH: .*/SOURCE_DATE_EPOCH: 1/p; /^\(root\|suite\|mirror\): /p' "$dist/BUILDINFO"
    printf '%s\n' 'architectures: amd64' 'packages:' '  base-files 0.0-nowhere'; } >"$USER_WORK/lacking"
git clone -q --no-local . "$WORK/unlisted" && sed -i 's/^\( *VERSION \)[0-9.]*$/\19.9.9/' "$WORK/unlisted/CMakeLists.txt"
before=$(file_sums "$WORK/unsigned")
while IFS='|' read -r code line command; do
    check "exit $code, saying \"$line\": $command" exits_saying "$code" "$line" eval "$command"
done <<'CONTRACT'
2|usage|scripts/release.sh --output
2|refused --output .*maintainers: it holds what is not a release made here (notes.txt)|scripts/release.sh --host-tools --output "$WORK/maintainers"
2|CHANGELOG.md has no entry for version 9.9.9|"$WORK/unlisted/scripts/release.sh" --output "$WORK/unlisted/dist"
1|holds a private key|scripts/check-release.sh "$WORK/key-as-signature"
1|gives no signing time|scripts/check-release.sh "$WORK/timeless"
3|does not have these packages|as_user env XDG_CACHE_HOME="$USER_WORK/empty" scripts/release.sh --packages "$USER_WORK/lacking"
2|usage|scripts/sign-release.sh "$WORK/unsigned"
2|not a release|scripts/sign-release.sh --openpgp-key "$key" "$WORK/nowhere"
1|no secret key 0000000000000000000000000000000000000000|scripts/sign-release.sh --openpgp-key 0000000000000000000000000000000000000000 "$WORK/unsigned"
1|differs from SHA256SUMS|scripts/sign-release.sh --openpgp-key "$key" "$WORK/altered"
2|usage|scripts/check-release.sh
2|has no SHA256SUMS|scripts/check-release.sh "$WORK/with-key"
2|is not a list of SHA-256 sums|scripts/check-release.sh "$WORK/malformed"
2|the work tree is at|scripts/check-release.sh "$WORK/other-commit"
2|the mirror "--setup-hook=touch /tmp/zandrel-owned" is not one|scripts/check-release.sh "$WORK/hostile-mirror"
2|SHA256SUMS.asc is a link|scripts/check-release.sh "$WORK/with-link"
2|holds no OpenPGP public key|scripts/check-release.sh --key "$WORK/with-key/key.pem" "$WORK/unsigned"
1|DIFFERENT  apt/dists/stable/main/binary-amd64/Packages:|scripts/check-release.sh --rebuilt "$rebuilt" "$WORK/changed-packages"
CONTRACT
check "the maintainer's folder refused as --output is as it was" test "$(ls -A "$WORK/maintainers")" = notes.txt
check "refused, the release as it was" test "$before" = "$(file_sums "$WORK/unsigned")"

# The repositories as users meet them: a newer version (the same package
# but for its version), a changed index (InRelease, repomd.xml) and a changed
# package beside the release.
cp -R "$dist" "$WORK/newer"
deb=$(ls "$WORK/newer"/zandrel_*_amd64.deb)
dpkg-deb -R "$deb" "$WORK/package"
sed -i 's/^Version: .*/Version: 1.0.3/' "$WORK/package/DEBIAN/control"
dpkg-deb --root-owner-group -b "$WORK/package" "$WORK/newer/zandrel_1.0.3_amd64.deb" >/dev/null
rpm=$(ls "$WORK/newer"/zandrel-*.x86_64.rpm)
mkdir "$WORK/rpm-files" && (cd "$WORK/rpm-files" && rpm2cpio "$rpm" | cpio --quiet -id)
# Staged as an install has it: the licence beside the documents.
mv "$WORK/rpm-files/usr/share/licenses/zandrel/LICENSE.txt" "$WORK/rpm-files/usr/share/doc/zandrel/"
rpmbuild -bb --quiet --target x86_64 --define "_topdir $WORK/rpmbuild" --define "version 1.0.3" \
    --define "licence $(rpm -qp --qf '%{LICENSE}' "$rpm" 2>/dev/null)" --define "packager $(rpm -qp --qf '%{PACKAGER}' "$rpm" 2>/dev/null)" \
    --define "staged $WORK/rpm-files/usr" --define "debug_package %{nil}" --define "__os_install_post %{nil}" \
    cmake/zandrel-rpm.in >/dev/null 2>&1
cp "$WORK/rpmbuild/RPMS/x86_64/zandrel-1.0.3-1.x86_64.rpm" "$WORK/newer/"
for package in zandrel_1.0.3_amd64.deb zandrel-1.0.3-1.x86_64.rpm; do
    (cd "$WORK/newer" && sha256sum $package | tee $package.sha256 >>SHA256SUMS)
done
sign newer "$key"
for changed in changed-index changed-package; do cp -R "$WORK/one" "$WORK/$changed"; done
# A digit of the first SHA256 sum that InRelease gives, and one repomd.xml gives.
for index in apt/dists/$apt_suite/InRelease rpm/repodata/repomd.xml; do
    change_byte "$WORK/changed-index/$index" $(($(grep -b -m1 -o -E 'SHA256:|<checksum type="sha256">' \
        "$WORK/changed-index/$index" | cut -d: -f1) + 30))
done
change_byte "$(ls "$WORK/changed-package"/apt/pool/main/z/zandrel/zandrel_*_amd64.deb)" 2000
change_byte "$(ls "$WORK/changed-package"/rpm/zandrel-*.x86_64.rpm)" 20000

check "check-release.sh names a changed byte of an RPM package" \
    refuses_saying 'DIFFERENT  rpm/zandrel-.*\.x86_64\.rpm:' scripts/check-release.sh --rebuilt "$rebuilt" "$WORK/changed-package"
check "... and of the RPM repository's metadata" \
    refuses_saying 'rpm/repodata/repomd.xml' scripts/check-release.sh --rebuilt "$rebuilt" "$WORK/changed-index"

mkdir "$WORK/served" "$WORK/zypper-tmp"
python3 -m http.server --bind 127.0.0.1 --directory "$WORK/served" "$port" >/dev/null 2>&1 &
at_end "kill $!"
for _ in {1..50}; do
    if curl -fs -o /dev/null "$address/"; then break; fi
    sleep 0.1
done
export EXPECTED=$'- open file   /tmp/abc.bin\ndata : 00000126 '

# rpm verifies every package with the published key, and refuses each with
# another; dnf and zypper, each into an empty root of its own, install from
# the repository set up as the README gives it, upgrade, and refuse a changed
# index or package.
rpmkeys --dbpath "$WORK/rpmdb-one" --import "$WORK/one/rpm/$rpm_key"
rpmkeys --dbpath "$WORK/rpmdb-other" --import "$WORK/other/rpm/$rpm_key"
for package in "$WORK"/one/rpm/*.rpm; do
    check "rpmkeys accepts ${package##*/} with the published key" rpmkeys --dbpath "$WORK/rpmdb-one" --checksig "$package"
    check "... and refuses it with another" fails rpmkeys --dbpath "$WORK/rpmdb-other" --checksig "$package"
done
rpm_client() { # dnf or zypper, a root, then the command's words
    local root=$WORK/$1-$2
    case $1 in
        dnf) dnf -y -q --installroot="$root" --releasever=1 --setopt=reposdir="$root/etc/yum.repos.d" \
            --setopt=cachedir="$root/var/cache/dnf" "${@:3}" ;;
        zypper) ZYPPTMPDIR=$WORK/zypper-tmp zypper --root "$root" --non-interactive --gpg-auto-import-keys "${@:3}" ;;
    esac
}
set_up() { # dnf or zypper, a root: the repository as the README adds it
    mkdir -p "$WORK/$1-$2/etc/yum.repos.d"
    case $1 in
        dnf) curl -fsSo "$WORK/$1-$2/etc/yum.repos.d/$rpm_repository_file" "$address/rpm/$rpm_repository_file" ;;
        zypper) rpm_client zypper "$2" addrepo "$address/rpm/$rpm_repository_file" ;;
    esac
}
installed() { # tool root: the version installed, if any
    local version
    version=$(rpm --root "$WORK/$1-$2" -q --qf '%{VERSION}' zandrel 2>/dev/null) && echo "$version"
}
sums_a_file() { # tool root
    rpm_client "$1" "$2" install zandrel && mkdir -p "$WORK/$1-$2/tmp" && printf abc >"$WORK/$1-$2/tmp/abc.bin" &&
        [[ $(chroot "$WORK/$1-$2" /usr/bin/Zandrel /r:8 /tmp/abc.bin) == "$EXPECTED" ]]
}
upgrades() { # tool root
    case $1 in dnf) rpm_client dnf "$2" upgrade --refresh ;; zypper) rpm_client zypper "$2" refresh && rpm_client zypper "$2" update ;; esac &&
        [[ $(installed "$1" "$2") == 1.0.3 ]]
}
refuses() { ! rpm_client "$1" "$2" install zandrel && [[ -z $(installed "$1" "$2") ]]; } # tool root
for tool in dnf zypper; do
    serve one
    set_up $tool one >/dev/null
    check "$tool: install zandrel, then Zandrel /r:8" sums_a_file $tool one
    serve newer
    check "$tool: the newer version as an upgrade" upgrades $tool one
    for changed in changed-index changed-package; do
        serve $changed
        set_up $tool $changed >/dev/null
        check "$tool: a $changed refused, nothing installed" refuses $tool $changed
    done
done
# zypper leaves the gpg-agent of its temporary keyring behind for a while.
pkill -f "gpg-agent --homedir $WORK/zypper-tmp/" || true
mode=root
((EUID == 0)) || mode=unshare
for suite in bookworm trixie; do
    SUITE=$suite mmdebstrap --quiet --mode=$mode --variant=minbase --dpkgopt=force-unsafe-io \
        --customize-hook='"$TEST" in-root "$1"' "$suite" /dev/null || failures=$((failures + 1))
done

finish signing
