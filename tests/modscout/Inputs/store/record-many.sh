# Records compilations FIRST..LAST of a.tovik in the store DIR, one process
# each, each with a distinct 1 MiB object: key I in kI, its object in oI.bin.
set -e
dir=$1 first=$2 last=$3
i=$first
while [ "$i" -le "$last" ]; do
  yes "output $i" | head -c 1048576 > o$i.bin
  tovik-cache-record -cas-path "$dir" -input a.tovik -output object=o$i.bin \
    -- -module-name M$i a.tovik > k$i
  i=$((i + 1))
done
