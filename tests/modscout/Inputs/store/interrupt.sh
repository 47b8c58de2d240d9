# A clear killed at random moments leaves each key a plain miss or an intact
# hit, never a damaged object; a replay stopped by a catchable signal leaves
# no temporary file beside its output. Runs in a scratch directory holding
# a.tovik.
set -u
Trials=${1:-8}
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
  Scratch=$(mktemp -d -p /dev/shm interrupt.XXXXXX) || exit 1
  cp a.tovik "$Scratch"/ && cd "$Scratch" || exit 1
fi
# Many objects in files of their own: a clear takes a while, and a half-done
# one left the index naming files it had removed.
Keys=$(seq 1 12)
for k in $Keys; do head -c 200000 /dev/urandom > o.$k; done
for i in $(seq 1 "$Trials"); do
  rm -rf cas
  for k in $Keys; do
    tovik-cache-record -cas-path cas -input a.tovik -output object=o.$k \
      -- -module-name K$k a.tovik > key.$k || fail "cannot record"
  done
  tovik-cas clear -cas-path cas > /dev/null 2>&1 &
  Pid=$!
  sleep 0.00$((RANDOM % 8 + 2))
  kill -KILL $Pid 2> /dev/null
  wait $Pid 2> /dev/null
  for k in $Keys; do
    rm -f out.o
    if modscout -cas-path cas -action replay_result -id @key.$k -- \
        -module-name K$k a.tovik -o out.o > /dev/null 2> err; then
      cmp -s o.$k out.o || fail "clear $i: wrong bytes replayed"
    fi
    ! grep -q damaged err || fail "clear $i: $(cat err)"
  done
done
# Where strace is installed: the clear killed at each of its first removals
# in turn, and each replay stopped between naming its staged output and
# renaming it into place.
if command -v strace > /dev/null; then
  for N in $(seq 1 12); do
    rm -rf cas
    for k in 1 2 3 4 5 6; do
      tovik-cache-record -cas-path cas -input a.tovik -output object=o.$k \
        -- -module-name K$k a.tovik > key.$k || fail "cannot record"
    done
    ( strace -f -qq -o /dev/null -e trace=unlink,unlinkat,rmdir,rename \
        -e inject=unlink,unlinkat,rmdir,rename:signal=KILL:when=$N \
        tovik-cas clear -cas-path cas > /dev/null 2>&1 ) 2> /dev/null
    for k in 1 2 3 4 5 6; do
      rm -f out.o
      if modscout -cas-path cas -action replay_result -id @key.$k -- \
          -module-name K$k a.tovik -o out.o > /dev/null 2> err; then
        cmp -s o.$k out.o || fail "clear killed at removal $N: wrong bytes"
      fi
      ! grep -q damaged err || fail "clear killed at removal $N: $(cat err)"
    done
  done
  tovik-cache-record -cas-path cas -input a.tovik -output object=o.1 \
    -- -module-name Staged a.tovik > staged.key || fail "cannot record"
  for Signal in INT TERM HUP; do
    mkdir -p out && rm -f out/*
    ( strace -f -qq -o /dev/null -e trace=linkat \
        -e inject=linkat:signal=$Signal:when=1 \
        modscout -cas-path cas -action replay_result -id @staged.key -- \
        -module-name Staged a.tovik -o out/a.o > /dev/null 2>&1 ) 2> /dev/null
    ! ls out | grep -q tmp || fail "replay stopped by $Signal left $(ls out)"
  done
fi
# Replays of a large output, each stopped by a signal at a random moment.
rm -rf cas
head -c 20000000 /dev/urandom > big.bin
tovik-cache-record -cas-path cas -input a.tovik -output object=big.bin \
  -- -module-name Big a.tovik > big.key || fail "cannot record"
for Signal in INT TERM HUP; do
  for i in $(seq 1 "$Trials"); do
    mkdir -p out && rm -f out/*
    modscout -cas-path cas -action replay_result -id @big.key -- \
      -module-name Big a.tovik -o out/big.o > /dev/null 2>&1 &
    Pid=$!
    sleep 0.0$((RANDOM % 6))
    kill -$Signal $Pid 2> /dev/null
    wait $Pid 2> /dev/null
    ! ls out | grep -q tmp || fail "replay stopped by $Signal left $(ls out)"
    [ ! -e out/big.o ] || cmp -s big.bin out/big.o || fail "a partial output"
  done
done
cleanup
echo "interruptions survived"
