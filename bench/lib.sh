# shellcheck shell=bash disable=SC2034  # the variables set here are read by bench/run and bench/plots
# bench/lib.sh: what bench/run and bench/plots share. Sourced, not run.
# Everything lands under build/bench: the release build, the generated tables
# (tables/), and one folder per measured run (work/).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
tables="$build/tables"
work="$build/work"
tool="$build/anonymise"
adult="$root/examples/adult"
qi=sex,age,race,marital-status,education,native-country,workclass,occupation
censusQi=$qi,place,birth-date
sensitive=salary-class
sensitiveValue='>50K'
timeoutSeconds=${BENCH_TIMEOUT:-900}

log() { echo "bench: $*" >&2; }

# Installs what is missing, then builds the tool and the micro-benchmarks in release mode.
benchBuild() {
  ANONYMISE_EXTRA_PACKAGES="gnuplot-nox time python3-numpy python3-scipy" "$root/scripts/setup"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DANONYMISE_BENCH=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
}

# Prints the path of the synthetic table of N records (sorted with "sorted"),
# writing it first when it is missing or older than its generator.
benchTable() {
  local n=$1 order=${2:-}
  local csv="$tables/synthetic-$n${order:+-$order}.csv"
  mkdir -p "$tables"
  if [ ! -s "$csv" ] || [ "$csv" -ot "$root/bench/genTable.py" ]; then
    log "generating $csv"
    python3 "$root/bench/genTable.py" "$n" ${order:+--sorted} --output "$csv.partial" 2>"$csv.log"
    mv "$csv.partial" "$csv"
  fi
  echo "$csv"
}

# Prints the path of the census-shaped table of N records (bench/genCensus.py),
# writing it and its hierarchy files first when it is missing or older than its
# generator.
benchCensusTable() {
  local n=$1
  local csv="$tables/census-$n.csv"
  mkdir -p "$tables"
  if [ ! -s "$csv" ] || [ "$csv" -ot "$root/bench/genCensus.py" ]; then
    log "generating $csv"
    local partial="$tables/census-$n.partial"
    rm -rf "$csv" "$partial"
    mkdir "$partial"
    python3 "$root/bench/genCensus.py" "$n" --output "$partial/census-$n.csv" 2>"$csv.log"
    mv "$partial"/census-"$n"_hierarchy_*.csv "$tables/"
    mv "$partial/census-$n.csv" "$csv"
    rmdir "$partial"
  fi
  echo "$csv"
}

# Codes TABLE with k = K and alpha = ALPHA into DIR, with the tool's own encode
# command: an Adult-shaped table with the Adult hierarchies, a census-shaped one
# (SHAPE "census") with the census quasi-identifiers and the hierarchy files
# beside it.
benchEncode() {
  local csv=$1 k=$2 alpha=$3 dir=$4 shape=${5:-adult}
  local h=() c columns=$qi
  if [ "$shape" = census ]; then
    columns=$censusQi
  else
    for c in ${qi//,/ }; do h+=(--hierarchy "$c=$adult/adult_hierarchy_$c.csv"); done
  fi
  rm -rf "$dir"
  "$tool" encode "$csv" --qi "$columns" --sensitive "$sensitive" --sensitive-value "$sensitiveValue" \
    --k "$k" --alpha "$alpha" ${h[@]+"${h[@]}"} --dir "$dir" >/dev/null
}

# True when the build has the algorithm NAME: the command line refuses an
# algorithm it does not know before it reads any input.
benchHasAlgorithm() {
  local scratch message
  scratch=$(mktemp -d)
  message=$(cd "$scratch" && { "$tool" --algorithm "$1" 2>&1 >/dev/null || true; })
  rm -rf "$scratch"
  ! grep -q -e 'not available' -e '^--algorithm: .* not in ' <<<"$message"
}

# Runs the tool in DIR with ARGS under /usr/bin/time and the timeout, standard
# output to DIR/stdout.txt; pinned to the cores of $benchCores when it is set
# (taskset -c). Sets:
#   runStatus    ok, timeout, n/a (the build has no such algorithm) or "error N"
#   runSeconds   elapsed seconds; runKb: peak resident memory in KB
#   runDistortion the figure of the run's "Distortion:" line, or empty
# Output files over 64 MB (progressive listings of large tables) are deleted
# afterwards; stdout.tail keeps the end of standard output.
benchTime() {
  local dir=$1
  shift
  local rc=0
  (cd "$dir" && /usr/bin/time -o time.txt -f '%e %M' timeout "$timeoutSeconds" ${benchCores:+taskset -c "$benchCores"} "$tool" "$@" \
    >stdout.txt 2>stderr.txt) || rc=$?
  read -r runSeconds runKb < <(tail -n 1 "$dir/time.txt")
  runDistortion=$(grep '^Distortion:' "$dir/stdout.txt" | tail -n 1 | awk '{print $2}' || true)
  tail -n 20 "$dir/stdout.txt" >"$dir/stdout.tail"
  if [ "$rc" -eq 0 ]; then
    runStatus=ok
  elif [ "$rc" -eq 124 ]; then
    runStatus=timeout
  elif grep -q -e 'not available' -e '^--algorithm: .* not in ' "$dir/stderr.txt"; then
    runStatus=n/a
  else
    runStatus="error $rc"
  fi
}

# Deletes the output files of DIR that are over 64 MB.
benchPrune() {
  find "$1" -maxdepth 1 \( -name stdout.txt -o -name debug.txt \) -size +64M -delete
}

# The standard output and debug.txt of the run in DIR, CPU times masked.
benchMaskedOutput() {
  cat "$1/stdout.txt" "$1/debug.txt" | sed -E 's/^((User|System) time : )[0-9.]+/\1X/'
}

# The peer's published figures on Adult (local recoding, k = 2 5 10 20 50 100):
# distortion, and whole-process seconds.
peerKs=(2 5 10 20 50 100)
peerDistortion=(9491.8 18121.1 24587.2 31594.6 42779.4 52605.9)
peerSeconds=(3.46 4.84 5.80 7.17 11.01 12.97)

# Verifies the anonymised.csv that a run with --output wrote into DIR against
# the original table CSV with k = K and alpha = ALPHA. Sets verifyStatus (ok or
# FAILS) and verifyNcp (the normalised certainty penalty, without %).
benchVerify() {
  local dir=$1 csv=$2 k=$3 alpha=$4
  local h=() c
  for c in ${qi//,/ }; do h+=(--hierarchy "$c=$adult/adult_hierarchy_$c.csv"); done
  verifyStatus=FAILS
  if "$tool" verify "$dir/anonymised.csv" "$csv" --qi "$qi" "${h[@]}" --k "$k" --alpha "$alpha" \
    --sensitive "$sensitive" --sensitive-value "$sensitiveValue" >"$dir/verify.txt" 2>&1; then
    verifyStatus=ok
  fi
  verifyNcp=$(awk '/^normalised certainty penalty:/ { sub("%", "", $4); print $4 }' "$dir/verify.txt")
}
