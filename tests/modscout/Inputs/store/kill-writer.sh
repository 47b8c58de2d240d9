# Records FILE into ./cas and kills the recorder with SIGKILL once its
# temporary object file exists; prints the file left behind.
set -u
File=$1
for Try in $(seq 1 20); do
  rm -rf cas
  tovik-cache-record -cas-path cas -input a.tovik -output object="$File" -- \
    -module-name M a.tovik > /dev/null 2>&1 &
  Pid=$!
  Left=
  for Poll in $(seq 1 2000); do
    Left=$(ls cas/v1.1 2> /dev/null | grep -E '^(leaf|leaf\+0|obj)\.[0-9]+\.v1\.' | head -1)
    [ -n "$Left" ] && break
    kill -0 $Pid 2> /dev/null || break
  done
  kill -9 $Pid 2> /dev/null
  wait $Pid 2> /dev/null
  if [ -n "$Left" ] && [ -e "cas/v1.1/$Left" ]; then
    echo "killed while writing: $Left"
    exit 0
  fi
done
echo "never caught the recorder while it wrote" >&2
exit 1
