# Shared by lab-up, lab-down and lab-publish; expects STATE_DIR and LAB_BIN.

# Names that must not collide with another lab on the same machine are
# derived from the state directory.
LAB_HASH=$(printf '%s' "$STATE_DIR" | cksum | cut -d' ' -f1)
EXEC_ROOT="/tmp/tessolin-lab-$(printf '%x' "$LAB_HASH")"
BRIDGE=$(printf 'tsl%x' "$LAB_HASH" | cut -c1-15)
BRIDGE_ADDRESS="10.$((200 + LAB_HASH % 50)).$((LAB_HASH / 50 % 256)).1/24"

lab_docker() {
  DOCKER_HOST="unix://$STATE_DIR/docker.sock" docker "$@"
}

# A pid file names a live process of the expected program; a stale file after
# a reboot or pid reuse does not count.
pid_alive() {
  [ -s "$1" ] || return 1
  pid=$(cat "$1")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  [ -z "${2:-}" ] || grep -qx "$2" "/proc/$pid/comm" 2>/dev/null
}

port_in_use() {
  [ -n "$(ss -Hltn "sport = :$1" 2>/dev/null)" ]
}

free_port() {
  candidate=$1
  while [ "$candidate" -le "$2" ]; do
    if ! port_in_use "$candidate"; then
      echo "$candidate"
      return 0
    fi
    candidate=$((candidate + 1))
  done
  return 1
}

# wait_for WHAT SECONDS COMMAND...: retries COMMAND every 0.2 s; a status of 2
# means it can never succeed.
wait_for() {
  what=$1
  tries=$(($2 * 5))
  shift 2
  while [ "$tries" -gt 0 ]; do
    if "$@"; then
      return 0
    elif [ $? -eq 2 ]; then
      return 1
    fi
    sleep 0.2
    tries=$((tries - 1))
  done
  echo "lab: gave up waiting for $what" >&2
  return 1
}

registry_answers() {
  /bin/busybox wget -q -O /dev/null "http://127.0.0.1:$1/v2/" 2>/dev/null
}

engine_answers() {
  # No name check here: right after the launch the child may not have
  # become dockerd yet.
  if [ -f "$STATE_DIR/dockerd.launched" ] && ! pid_alive "$STATE_DIR/dockerd.launched"; then
    # The daemon we launched is gone: fail fast rather than wait the full time.
    if ! pid_alive "$STATE_DIR/docker.pid" dockerd; then
      echo "lab: dockerd exited during start-up" >&2
      return 2
    fi
  fi
  lab_docker version --format '{{.Server.Version}}' >/dev/null 2>&1
}

lab_is_up() {
  pid_alive "$STATE_DIR/registry.pid" docker-registry &&
    pid_alive "$STATE_DIR/docker.pid" dockerd &&
    lab_docker version --format '{{.Server.Version}}' >/dev/null 2>&1
}

# Bumped whenever build_images changes, so an older lab rebuilds its images.
LAB_RECIPE=3

lab_images_ready() {
  for image in alpine:latest tessolin-lab/mcp:v1 tessolin-lab/mcp:v2; do
    recipe=$(lab_docker image inspect --format '{{index .Config.Labels "tessolin.lab.recipe"}}' \
      "$image" 2>/dev/null) || return 1
    [ "$recipe" = "$LAB_RECIPE" ] || return 1
  done
}

# Kills the process of a pid file and waits up to SECONDS for it to end.
stop_pid_file() {
  file=$1
  name=$2
  seconds=$3
  pid_alive "$file" "$name" || {
    rm -f "$file"
    return 0
  }
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  tries=$((seconds * 5))
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -gt 0 ]; do
    sleep 0.2
    tries=$((tries - 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null || true
    sleep 0.5
  fi
  rm -f "$file"
}

# dockerd stops its containers and the containerd it spawned on the way down;
# the containerd pid file covers a dockerd that had to be killed.
stop_dockerd() {
  stop_pid_file "$STATE_DIR/docker.pid" dockerd 40
  stop_pid_file "$STATE_DIR/dockerd.launched" dockerd 5
  stop_pid_file "$EXEC_ROOT/containerd/containerd.pid" containerd 10
}

# A root file system with busybox and the applets the images need.
make_rootfs() {
  root=$1
  shift
  rm -rf "$root"
  mkdir -p "$root/bin" "$root/data" "$root/tmp" "$root/etc"
  cp /bin/busybox "$root/bin/busybox"
  for applet in "$@"; do
    ln -s busybox "$root/bin/$applet"
  done
  echo 'root:x:0:0:root:/root:/bin/sh' >"$root/etc/passwd"
}

# Node, the shared libraries ldd names for it, and the stand-in MCP server in
# mcp-server/ with its locked node_modules, so the image speaks real MCP.
add_mcp_server() {
  root=$1
  app="$LAB_BIN/mcp-server"
  if [ ! -d "$app/node_modules/@modelcontextprotocol/sdk" ]; then
    (cd "$app" && npm ci --no-audit --no-fund >/dev/null) || return 1
  fi
  node=$(command -v node) || return 1
  mkdir -p "$root/usr/bin" "$root/app"
  cp "$node" "$root/usr/bin/node"
  for library in $(ldd "$node" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
  cp -R "$app/package.json" "$app/dist" "$app/node_modules" "$root/app/"
  chroot "$root" /usr/bin/node -e 0 || return 1
}

build_images() {
  images="$STATE_DIR/images"
  make_rootfs "$images/alpine" sh cat ls echo mkdir rm sleep true
  tar -C "$images/alpine" -c . |
    lab_docker import -c 'CMD ["/bin/sh"]' -c "LABEL tessolin.lab.recipe=$LAB_RECIPE" \
      - alpine:latest >/dev/null || return 1
  for version in v1 v2; do
    root="$images/mcp-$version"
    make_rootfs "$root" sh cat ls echo mkdir rm sleep true httpd timeout
    mkdir -p "$root/www" "$root/usr/local/bin"
    echo "ok $version" >"$root/www/health"
    echo "$version" >"$root/www/version"
    # Debian's busybox wget has no --timeout, which the health request uses;
    # this wrapper takes it and enforces it with timeout(1). It comes first on
    # the default PATH of an image without its own.
    cat >"$root/usr/local/bin/wget" <<'EOF'
#!/bin/sh
seconds=
for argument do
  shift
  case $argument in
    --timeout=*) seconds=${argument#--timeout=} ;;
    *) set -- "$@" "$argument" ;;
  esac
done
if [ -n "$seconds" ]; then
  exec /bin/busybox timeout "$seconds" /bin/busybox wget "$@"
fi
exec /bin/busybox wget "$@"
EOF
    chmod 755 "$root/usr/local/bin/wget"
    add_mcp_server "$root" || return 1
    # The server serves /www (health, version) and MCP on port 4100, and ends
    # on SIGTERM as a real server does.
    tar -C "$root" -c . |
      lab_docker import \
        -c 'CMD ["/usr/bin/node", "/app/dist/index.js", "--http"]' \
        -c 'EXPOSE 4100' -c "LABEL tessolin.lab.recipe=$LAB_RECIPE" \
        - "tessolin-lab/mcp:$version" >/dev/null || return 1
  done
  # Fresh images must reach the registry again.
  rm -f "$STATE_DIR/published"
}

push_as() {
  lab_docker tag "$1" "$2" &&
    lab_docker push "$2" >/dev/null &&
    lab_docker rmi "$2" >/dev/null
}

publish_alpine() {
  push_as alpine:latest "127.0.0.1:$1/library/alpine:latest"
}

publish_mcp() {
  push_as "tessolin-lab/mcp:$2" "127.0.0.1:$1/tessolin/mcp:latest" &&
    echo "$2" >"$STATE_DIR/published"
}
