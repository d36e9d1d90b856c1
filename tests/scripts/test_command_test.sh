#!/usr/bin/env bash
# The test command in a scratch checkout whose tools are stand-ins: the layout check, the main build, one
# fuzzer and vitest fail. Every stage must still run, every fuzzer too, and the command must fail naming
# exactly the stages that failed.
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p scripts bin web tests/e2e build/fuzz build/test
cp "$source_dir/scripts/test" scripts/test
log=$scratch/ran.log
stub() { # stub PATH EXIT-STATUS: a program that notes its call and answers with the status
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\nexit %s\n' "$(basename "$1")" "$log" "$2" >"$1"
  chmod +x "$1"
}
stub scripts/setup 0
stub scripts/check-format 1
stub bin/ctest 0
stub bin/npm 1
stub bin/node 0
stub build/fuzz/finds_fuzz 1
stub build/fuzz/quiet_fuzz 0
# cmake: configuring works everywhere; building the main tree fails, the fuzz tree builds.
cat >bin/cmake <<STUB
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"
[[ "\$1 \$2" == "--build build/test" ]] && exit 1
exit 0
STUB
chmod +x bin/cmake
echo '{}' >web/package.json
touch tests/e2e/some.test.mjs

status=0
PATH="$scratch/bin:$PATH" FUZZ_SECONDS=1 bash scripts/test >out.txt 2>err.txt || status=$?
fail() { echo "FAILED: $*"; echo "--- ran"; cat "$log"; echo "--- stderr"; cat err.txt; exit 1; }

((status != 0)) || fail "the command passed although stages failed"
for ran in "check-format" "cmake --build build/test" "ctest" "cmake --build build/fuzz" "finds_fuzz" "quiet_fuzz" \
  "npm test" "node --test tests/e2e/"; do
  grep -q -- "$ran" "$log" || fail "'$ran' did not run"
done
named=$(sed -n '/these stages failed:/,$p' err.txt | tail -n +2 | sed 's/^ *//')
expected=$'layout (scripts/check-format)\nbuild\nfuzzers\ninterface tests (vitest)'
[[ "$named" == "$expected" ]] || fail "named stages were: $named"
echo "every stage ran and the failed ones were named"
