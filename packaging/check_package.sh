#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks it as Debian's own
# tools would: its fields and files (dpkg-deb), its policy (lintian, no
# errors), the AppStream data (appstreamcli), both manual pages (groff and
# man without warnings) and the completion of bpn.
#   check_package.sh BUILD_DIR VERSION APPSTREAM_ID
# Exits 77 (skipped) only when one of the tools is not installed.
set -uo pipefail
build=$1 version=$2 appstream_id=$3

for tool in cpack dpkg-deb dpkg-shlibdeps lintian appstreamcli groff man gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
debs=("$work"/out/branchpad_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: no package in $work/out"; exit 1; }
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes), made in ${SECONDS} s"

# Fields: the version is the project's, and the dependencies were found by
# dpkg-shlibdeps (the libraries the programs are linked with).
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = branchpad ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Section)" = editors ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ "$(field Description | wc -l)" -gt 3 ] || fail "no long description"
depends=$(field Depends)
for library in libc6 'libstdc\+\+6' zlib1g 'libcrypto\+\+' libqt6widgets6 libqt6printsupport6; do
  grep -Eq "(^|, )$library[0-9a-z.]*( \(|,|$)" <<<"$depends" ||
    fail "Depends lacks $library: $depends"
done

# Files: every piece a desktop and a shell look for.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
for path in /usr/bin/branchpad /usr/bin/bpn /usr/share/branchpad/Branchpad.html \
  /usr/share/applications/branchpad.desktop /usr/share/mime/packages/branchpad.xml \
  /usr/share/icons/hicolor/scalable/apps/branchpad.svg \
  /usr/share/icons/hicolor/48x48/apps/branchpad.png \
  "/usr/share/metainfo/$appstream_id.metainfo.xml" \
  /usr/share/man/man1/bpn.1.gz /usr/share/man/man1/branchpad.1.gz \
  /usr/share/bash-completion/completions/bpn \
  /usr/share/doc/branchpad/copyright /usr/share/doc/branchpad/changelog.gz; do
  grep -qx "$path" "$work/files" || fail "the package lacks $path"
done
if grep -v '^/usr/' "$work/files" | grep -vqx '/'; then
  fail "files outside /usr: $(grep -v '^/usr/' "$work/files" | grep -vx '/' | tr '\n' ' ')"
fi

# Policy: no lintian error (warnings are printed for the reader).
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
  fail "lintian found errors"
fi
grep -v -e '^N:' -e 'root privileges' "$work/lintian.log" | sed 's/^/lintian: /'
echo "lintian done at ${SECONDS} s"

dpkg-deb -x "$deb" "$work/root"
share=$work/root/usr/share

# The data alone, then together with the menu entry it names.
if ! appstreamcli validate --no-net "$share/metainfo/$appstream_id.metainfo.xml" \
  >"$work/appstream.log" 2>&1 ||
  ! appstreamcli validate-tree --no-net "$work/root" >>"$work/appstream.log" 2>&1; then
  cat "$work/appstream.log"
  fail "appstreamcli validate"
fi
grep -q "<release version=\"$version\"" "$share/metainfo/$appstream_id.metainfo.xml" ||
  fail "the AppStream release is not $version"

# Manual pages: no groff warning at the strictest level, and man renders them
# as lintian does.
for page in bpn branchpad; do
  file=$share/man/man1/$page.1.gz
  [ -f "$file" ] || continue
  warnings=$(gzip -dc "$file" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $page(1): $warnings"
  rendered=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$file" \
    2>"$work/man.err")
  [ -s "$work/man.err" ] && fail "man warns on $page(1): $(cat "$work/man.err")"
  grep -q "$version" <<<"$rendered" || fail "$page(1) does not show version $version"
done

# The programs print the package's version, and bpn's page has every command.
bin=$work/root/usr/bin
"$bin/bpn" --version | grep -qx "bpn (Branchpad) $version" ||
  fail "bpn --version: $("$bin/bpn" --version)"
"$bin/branchpad" --version | grep -q "^branchpad (Branchpad) $version" ||
  fail "branchpad --version: $("$bin/branchpad" --version)"
bpn_page=$(gzip -dc "$share/man/man1/bpn.1.gz")
while read -r command _; do
  grep -qx ".SS $command" <<<"$bpn_page" || fail "bpn(1) lacks the command $command"
done < <("$bin/bpn" --help | sed -n '/^Commands:/,$p' | grep -E '^  [a-z]')

# Completion as bash does it on Tab, with the packaged bpn first in PATH, in a
# folder holding a notebook, another file and a folder.
completion=$share/bash-completion/completions/bpn
mkdir -p "$work/tab/folder" && touch "$work/tab/a.bpn" "$work/tab/b.txt"
while IFS='|' read -r line expected; do
  offered=$(cd "$work/tab" && PATH="$bin:$PATH" bash -c '
    source "$1"
    read -ra COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _bpn bpn "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" "$line")
  [ "$offered" = "$expected" ] || fail "bpn completes '$line' with '$offered', not '$expected'"
done <<'CASES'
bpn no|notebook 
bpn fs p|passwd put 
bpn notebook export a.bpn --format |html md txt 
bpn check |a.bpn folder 
bpn repair a.bpn --d|--delete-broken 
CASES

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "package checked in ${SECONDS} s: fields, files, lintian, AppStream, manual pages, completion"
