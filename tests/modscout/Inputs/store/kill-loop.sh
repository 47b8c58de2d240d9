# Kills tovik-cache-record and modscout at random moments, creating the store
# included, then checks that the store still serves new content and never
# replays a wrong byte. Runs in a scratch directory holding a.tovik.
set -u
Runs=${1:-16}
fail() {
  echo "run $i (killed after ${Delay}s): $*" >&2
  exit 1
}
# Closing a store syncs its mapped files; memory-backed storage keeps the
# many runs fast where there is some.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  Scratch=$(mktemp -d -p /dev/shm kill-loop.XXXXXX) || exit 1
  trap 'rm -rf "$Scratch"' EXIT
  cp a.tovik "$Scratch"/ && cd "$Scratch" || exit 1
fi
head -c 100000 /dev/urandom > big.bin
mkdir -p tree && cp a.tovik big.bin tree/
for i in $(seq 1 "$Runs"); do
  # Every other run kills the process that creates the store.
  if [ $((i % 2)) = 1 ]; then rm -rf cas; fi
  Delay=0.00$((RANDOM % 30))
  if [ $((i % 3)) = 0 ]; then
    modscout -cas-path cas -action create_casfs -- tree > /dev/null 2>&1 &
  else
    tovik-cache-record -cas-path cas -input a.tovik -output object=big.bin \
      -stdout "run $i" -- -module-name M$i a.tovik > /dev/null 2>&1 &
  fi
  Pid=$!
  sleep "$Delay"
  kill -9 $Pid 2> /dev/null
  wait $Pid 2> /dev/null

  # What the killed process may have recorded replays exactly, or not at all.
  rm -f out.o
  modscout -cas-path cas -input a.tovik -- -module-name M$i a.tovik > key 2> err ||
    fail "no key: $(cat err)"
  if modscout -cas-path cas -action replay_result -id @key -- \
      -module-name M$i a.tovik -o out.o > printed 2> err; then
    cmp -s big.bin out.o || fail "wrong bytes replayed"
    [ "$(cat printed)" = "run $i" ] || fail "wrong text replayed"
  else
    [ -s err ] || fail "a failed replay without a message"
    [ ! -e out.o ] || fail "a failed replay wrote its output"
  fi

  # The store serves new content afterwards.
  rm -f out.o
  tovik-cache-record -cas-path cas -input a.tovik -output object=big.bin \
    -stdout ok -- -module-name Check$i a.tovik > key 2> err ||
    fail "cannot record: $(cat err)"
  modscout -cas-path cas -action replay_result -id @key -- \
    -module-name Check$i a.tovik -o out.o > printed 2> err ||
    fail "cannot replay: $(cat err)"
  cmp -s big.bin out.o || fail "wrong bytes replayed"
  [ "$(cat printed)" = ok ] || fail "wrong text replayed"
  modscout -cas-path cas -action create_casfs -- tree > root 2> err ||
    fail "cannot ingest: $(cat err)"
done
echo "$Runs runs survived"
