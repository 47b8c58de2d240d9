# Fills a small file system under the store: recording and ingesting must
# fail with a message and status 1, leave no temporary file, and leave the
# store usable. $1 is a scratch directory holding a.tovik.
set -u
cd "$1"
mkdir -p full
mount -t tmpfs -o size=3m tmpfs full || exit 1
trap 'umount full' EXIT
fail() {
  echo "$*" >&2
  exit 1
}
litter() {
  find full/cas -name '*.v1.??????' ! -name '*.v1.shared' | grep . && fail "temporary files left"
  return 0
}
head -c 1500000 /dev/urandom > one.bin
head -c 1500000 /dev/urandom > two.bin
head -c 12000 /dev/urandom > small.bin

tovik-cache-record -cas-path full/cas -input a.tovik -output object=one.bin \
  -- -module-name One a.tovik > one.key || fail "first record failed"

# No room for a second object of that size.
tovik-cache-record -cas-path full/cas -input a.tovik -output object=two.bin \
  -- -module-name Two a.tovik > out 2> err
echo "record: status $?"
cat err
litter
mkdir -p tree && cp two.bin tree/
modscout -cas-path full/cas -action create_casfs -- tree > out 2> err
echo "ingest: status $?"
cat err
litter

# A disk filled to the last pages by someone else.
Avail=$(df -k --output=avail full | tail -1)
head -c $((Avail * 1024 - 8192)) /dev/zero > full/filler
tovik-cache-record -cas-path full/cas -input a.tovik -output object=small.bin \
  -- -module-name Small a.tovik > out 2> err
echo "record when full: status $?"
cat err
litter

# What was stored before still replays; with room again, recording works.
modscout -cas-path full/cas -action replay_result -id @one.key -- \
  -module-name One a.tovik -o one.o || fail "replay after a full disk failed"
cmp one.bin one.o || fail "wrong bytes replayed"
rm full/filler
tovik-cache-record -cas-path full/cas -input a.tovik -output object=small.bin \
  -- -module-name Small a.tovik > small.key || fail "record with room failed"
modscout -cas-path full/cas -action replay_result -id @small.key -- \
  -module-name Small a.tovik -o small.o || fail "replay with room failed"
cmp small.bin small.o || fail "wrong bytes replayed"
echo "store usable"
