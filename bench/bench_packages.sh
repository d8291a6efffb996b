# SPDX-License-Identifier: BSD-3-Clause
# Sourced by the benchmark scripts: installs the peers' tools and the photo
# package they compare on, only when missing, and says what it installs.
# Arguments: `command:package` pairs, `python3-MODULE:package` for a module of
# Debian's own Python (/usr/bin/python3), `photos` for the wallpaper
# package, `renders` for the one with smooth renders and `training` for
# the photos the quantization tables were tuned on.
ensure_bench_packages() {
  local need=() item
  for item in "$@"; do
    if [ "$item" = photos ]; then
      [ -d /usr/share/doc/lomiri-wallpapers-16.04 ] || need+=(lomiri-wallpapers-16.04)
    elif [ "$item" = renders ]; then
      [ -d /usr/share/doc/lomiri-wallpapers-20.04 ] || need+=(lomiri-wallpapers-20.04)
    elif [ "$item" = training ]; then
      [ -d /usr/share/backgrounds/mate/nature ] || need+=(mate-backgrounds)
    elif [[ "$item" == python3-*:* ]]; then
      local module=${item%%:*}
      /usr/bin/python3 -c "import ${module#python3-}" 2>/dev/null || need+=("${item#*:}")
    else
      command -v "${item%%:*}" >/dev/null || need+=("${item#*:}")
    fi
  done
  [ ${#need[@]} -gt 0 ] || return 0
  echo "installing: ${need[*]}" >&2
  local sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo env DEBIAN_FRONTEND=noninteractive)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}
