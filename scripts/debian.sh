# Sourced by the cross-build scripts (wasm.sh, windows.sh): installing
# Debian packages and unpacking Debian source packages. The caller sets
# `tag` (its name in messages) before sourcing.

as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  else
    command -v sudo >/dev/null || { echo "$tag: need root (or sudo) for: $*" >&2; exit 1; }
    sudo "$@"
  fi
}
apt_get() { as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Set once the package lists are fresh, so the next step need not update them.
apt_updated=

# Installs those of the named packages that are missing.
install_missing() {
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  ((${#missing[@]})) || return 0
  echo "$tag: installing ${missing[*]}"
  apt_get update -qq
  apt_updated=1
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Makes the source packages of the Debian release this machine runs
# available to `apt-get source`.
enable_sources() {
  local src_list=/etc/apt/sources.list.d/vorlen-deb-src.sources suite
  if [[ ! -f $src_list ]]; then
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    as_root tee "$src_list" >/dev/null <<EOS
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOS
    apt_updated=
  fi
  [[ -n $apt_updated ]] || { apt_get update -qq && apt_updated=1; }
}

# Unpacks Debian's source package $1 under the folder $2 (emptied first) and
# prints the unpacked tree's folder.
fetch_source() {
  local name=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && apt-get source -qq "$name" >/dev/null 2>&1 || { cd "$dir" && apt-get source "$name" >&2; })
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -1
}
