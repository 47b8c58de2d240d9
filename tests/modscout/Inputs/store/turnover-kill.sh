# A process killed (by each signal given) while it opens a generation that
# was just started leaves it unfinished, at worst; the store mends it and
# keeps the older generation: what was recorded before still replays, and
# nothing is set aside. Then the state such a kill leaves (a file sized but
# never given its header) is made by hand, and mended both with the store
# alone and while another process uses it. Runs in a scratch directory
# holding a.tovik.
set -u
Signals=${1:-"TERM HUP KILL"}
Trials=${2:-6}
Scratch=
# Removed by hand, not by an EXIT trap: a process signalled between its fork
# and its exec is still this shell, and would run the trap.
cleanup() {
  [ -z "$Scratch" ] || rm -rf "$Scratch"
}
fail() {
  echo "$*" >&2
  cleanup
  exit 1
}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  Scratch=$(mktemp -d -p /dev/shm turnover-kill.XXXXXX) || exit 1
  cp a.tovik "$Scratch"/ && cd "$Scratch" || exit 1
fi
export TOVIK_CAS_SIZE_LIMIT=64K
head -c 100000 /dev/urandom > big.bin
# Records until the closing process starts a new (empty) generation.
turn_over() {
  rm -rf cas
  tovik-cache-record -cas-path cas -input a.tovik -output object=big.bin \
    -stdout kept -- -module-name Kept a.tovik > kept.key || fail "cannot record"
  n=0
  while [ "$(ls -d cas/v1.[0-9]* | wc -l)" -lt 2 ]; do
    n=$((n + 1))
    [ $n -lt 50 ] || fail "no new generation"
    head -c 40000 /dev/urandom > other.bin
    tovik-cache-record -cas-path cas -input a.tovik -output object=other.bin \
      -- -module-name Fill$n a.tovik > /dev/null || fail "cannot record"
  done
}
# What was kept replays exactly, with no warning and without waiting.
check_kept() {
  rm -f out.o
  modscout -cas-path cas -action replay_result -id @kept.key -- \
    -module-name Kept a.tovik -o out.o > printed 2> err ||
    fail "$1: the older generation's record was lost: $(cat err)"
  cmp -s big.bin out.o || fail "$1: wrong bytes replayed"
  [ "$(cat printed)" = kept ] || fail "$1: wrong text replayed"
  [ ! -s err ] || fail "$1: $(cat err)"
  ! ls cas | grep -q corrupt || fail "$1: the store was set aside"
}
for Signal in $Signals; do
  for i in $(seq 1 "$Trials"); do
    turn_over
    modscout -cas-path cas -input a.tovik -- -module-name K$i a.tovik > /dev/null 2>&1 &
    Pid=$!
    sleep 0.00$((RANDOM % 20))
    kill -$Signal $Pid 2> /dev/null
    wait $Pid 2> /dev/null
    check_kept "$Signal trial $i"
  done
done
# The state a creator killed between sizing a file and writing its header
# leaves, made by hand in the newest generation.
unfinish() {
  Newest=$(ls -d cas/v1.[0-9]* | sort -t. -k2 -n | tail -n 1)
  rm -f "$Newest"/*
  : > "$Newest"/index.v1.shared
  truncate -s 12884901888 "$Newest"/index.v1
}
turn_over
unfinish
check_kept "unfinished, store alone"
turn_over
unfinish
flock -s cas/lock sh -c 'modscout -cas-path cas -action replay_result -id @kept.key -- \
  -module-name Kept a.tovik -o out.o > printed 2> err' || fail "unfinished, in use: $(cat err)"
cmp -s big.bin out.o || fail "unfinished, in use: wrong bytes replayed"
[ ! -s err ] || fail "unfinished, in use: $(cat err)"
check_kept "unfinished, after use"
# Many processes meeting it at once: each waits for one of them to mend it,
# then opens the store.
turn_over
unfinish
for w in 1 2 3 4 5 6 7 8; do
  modscout -cas-path cas -action cache_query -id @kept.key > /dev/null 2> err.$w &
done
wait
for w in 1 2 3 4 5 6 7 8; do
  [ ! -s err.$w ] || fail "unfinished, met by many: $(cat err.$w)"
done
check_kept "unfinished, after many"
cleanup
echo "turnover kills survived"
