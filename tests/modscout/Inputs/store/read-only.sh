# A store on a file system mounted read-only: every action that opens it
# fails with one message naming the store, status 1, and nothing on standard
# output. $1 is a scratch directory holding a.tovik.
set -u
cd "$1"
mkdir -p ro
mount -t tmpfs -o size=4m tmpfs ro || exit 1
trap 'umount ro' EXIT
mkdir -p src && cp a.tovik src/
modscout -action create_casfs -cas-path ro/cas -input src > root || exit 1
mount -o remount,ro ro || exit 1
for action in create_casfs scan_dependency cache_query compute_cache_key; do
  modscout -action $action -cas-path ro/cas -id @root -input src/a.tovik \
    -- -c src/a.tovik > out 2> err
  echo "$action: status $? stdout $(wc -c < out)"
  cat err
done
# A store that does not exist yet cannot be made there either.
modscout -action create_casfs -cas-path ro/new -input src > out 2> err
echo "new: status $? stdout $(wc -c < out)"
cat err
