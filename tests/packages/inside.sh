#!/usr/bin/env bash
# Runs inside the clean root (tests/packages/clean-root.sh): installs /tmp/debs with apt, uses every
# package, purges them and compares the file system with what it was before.
#   inside.sh PACKAGE...
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=("$@")
fail() { echo "clean-root: $*" >&2; exit 1; }

# What dpkg, apt and the user database keep of any package, and the test's own files, are left out.
snapshot() {
  find / -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path /tmp -o -path /root \) -prune -o -printf '%p %u:%g %m\n' |
    grep -vE '^/etc/(ld\.so\.cache|passwd|group|shadow|gshadow|subuid|subgid)-? ' | sort
}
snapshot > /tmp/before.txt

echo "== apt install"
apt-get install -y -q --no-install-recommends /tmp/debs/*.deb > /tmp/apt-install.log 2>&1 ||
  { cat /tmp/apt-install.log; fail "apt could not install the packages"; }

version=$(dpkg-query -W -f '${Version}' libzovra1)
for p in zovra-cli camsim zovra-gateway; do
  [ "$($p --version)" = "$p $version" ] || fail "$p --version says '$($p --version)', not '$p $version'"
done

echo "== zovra-cli demo --seconds 3"
timeout 60 zovra-cli demo --seconds 3 > /tmp/demo.txt 2>&1 || { cat /tmp/demo.txt; fail "the demo failed"; }
grep -m 3 -E "track .* [0-9]+\.[0-9]+ C" /tmp/demo.txt || { cat /tmp/demo.txt; fail "the demo printed no face"; }

# One simulated camera for the programs below; it runs until its standard input closes.
mkfifo /tmp/camsim.in
camsim --address 127.0.0.7 --port 8091 < /tmp/camsim.in > /tmp/camsim.log 2>&1 &
camsim_pid=$!
exec 8> /tmp/camsim.in
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.7/8091) 2>/dev/null && break
  sleep 0.1
done

echo "== C program with pkg-config"
cd /tmp/src
# shellcheck disable=SC2046
gcc -Wall -Werror -o /tmp/login-pc login.c $(pkg-config --cflags --libs zovra)
timeout 60 /tmp/login-pc 127.0.0.7 8091

echo "== C program with find_package(zovra)"
cmake -S /tmp/src -B /tmp/login-cmake > /tmp/cmake.log 2>&1 || { cat /tmp/cmake.log; fail "cmake failed"; }
cmake --build /tmp/login-cmake > /tmp/cmake-build.log 2>&1 || { cat /tmp/cmake-build.log; fail "build failed"; }
timeout 60 /tmp/login-cmake/zovra-login 127.0.0.7 8091

echo "== python3-zovra"
timeout 60 python3 -c '
import zovra
with zovra.Library():
    with zovra.Camera("127.0.0.7", 8091, "admin", "") as camera:
        print("python: logged in, session", camera.handle, "zovra", zovra.__version__)
'
exec 8>&-
for _ in $(seq 100); do kill -0 "$camsim_pid" 2> /dev/null || break; sleep 0.1; done
kill "$camsim_pid" 2> /dev/null || true
wait "$camsim_pid" || true

# The examples take their secrets from the environment, as the services do.
check_example() {  # program example
  local secrets
  secrets=$(sed -n 's/.*_env *= *"\([A-Za-z_][A-Za-z0-9_]*\)".*/\1=example-secret/p' "$2")
  # shellcheck disable=SC2086
  env $secrets "$1" --check "$2"
}
echo "== zovra-gateway --check on the shipped example"
for example in /usr/share/doc/zovra-gateway/examples/*.toml; do check_example zovra-gateway "$example"; done
if dpkg-query -W zovra-console > /dev/null 2>&1; then
  echo "== zovra-console --version"
  [ "$(zovra-console --version)" = "zovra-console $version" ] || fail "zovra-console --version says '$(zovra-console --version)'"

  echo "== zovra-console over HTTPS, without OpenSSL's development files"
  ! ls /usr/lib/*/libssl.so /usr/lib/*/libcrypto.so > /dev/null 2>&1 || fail "OpenSSL's development names are installed"
  mkdir -p /tmp/console-state
  printf '[console]\nrole = "serve"\nstate_dir = "/tmp/console-state"\n[http]\nlisten = "127.0.0.1:8443"\ntls = { cert = "%s", key = "%s" }\n' \
    /tmp/src/console.pem /tmp/src/console.key > /tmp/console.toml
  zovra-console /tmp/console.toml > /tmp/console.log 2>&1 &
  console_pid=$!
  timeout 60 python3 -c '
import http.client, ssl, time
context = ssl.create_default_context(cafile="/tmp/src/ca.pem")
for _ in range(100):
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", 8443, context=context, timeout=10)
        connection.request("GET", "/health")
        answer = connection.getresponse()
        break
    except ConnectionRefusedError:
        time.sleep(0.1)
else:
    raise SystemExit("nothing listens on 8443")
print("https: /health", answer.status, answer.read().decode())
raise SystemExit(0 if answer.status == 200 else 1)
' || { cat /tmp/console.log; fail "zovra-console did not answer over HTTPS"; }
  kill "$console_pid"
  wait "$console_pid" || fail "zovra-console did not end cleanly: $(cat /tmp/console.log)"
fi

echo "== services: a system user, a state folder, a unit, nothing enabled or started"
for service in zovra-gateway zovra-console; do
  dpkg-query -W "$service" > /dev/null 2>&1 || continue
  getent passwd "$service" > /dev/null || fail "no $service user"
  [ "$(stat -c %U "/var/lib/$service")" = "$service" ] || fail "/var/lib/$service is not the service's"
  [ -f "/lib/systemd/system/$service.service" ] || fail "no $service.service"
  ls /usr/share/doc/"$service"/examples/*.toml > /dev/null || fail "no example configuration for $service"
  echo "$service: user, /var/lib/$service, $service.service"
done
if find /etc/systemd -name 'zovra-*' | grep -q .; then fail "a service was enabled on install"; fi
if cat /proc/[0-9]*/comm 2> /dev/null | grep -qE '^zovra-(gateway|console)$'; then fail "a service was started on install"; fi

echo "== apt purge"
apt-get purge -y -q "${packages[@]}" > /tmp/apt-purge.log 2>&1 || { cat /tmp/apt-purge.log; fail "purge failed"; }
snapshot > /tmp/after.txt
if ! diff /tmp/before.txt /tmp/after.txt; then fail "the purge left the lines above (> left, < gone)"; fi
echo "purge: nothing left"
