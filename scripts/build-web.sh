#!/usr/bin/env bash
# Builds the WebAssembly module and the playground page:
#   scripts/build-web.sh [OUTPUT DIR]   (default build-web/)
# Writes tamberlyn.mjs and tamberlyn.wasm (the runtime, its built-ins and the
# three objects, linked statically, with WebAssembly SIMD) and the page's
# files (play.html, play.js, processor.js). Needs emscripten's em++.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v em++ >/dev/null || { echo "build-web: em++ (emscripten) is not installed" >&2; exit 1; }
export root=$PWD
out=$(mkdir -p "${1:-build-web}" && cd "${1:-build-web}" && pwd)
export objdir=$out/obj
# The version, from its one home: project() in CMakeLists.txt.
version=$(sed -n 's/^project(tamberlyn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "build-web: no project version in CMakeLists.txt" >&2; exit 1; }
export version
mkdir -p "$objdir"
# Debian packages emscripten's JS tools' own modules (acorn) under /usr/share/nodejs.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

# Plain forms only: the x86 vector forms are compiled for x86 alone.
compile() {
  local src=$1 name=$2 obj=$objdir/${1//\//_}.o
  local extra=()
  # Each object's entry unit, with its entry point and description renamed:
  # there is no plug-in file to look them up in.
  [[ $name != - ]] && extra=(-Dmain="${name}_main" -Dobject_description="${name}_description")
  [[ -e $obj && $obj -nt $src ]] && return
  em++ -std=c++20 -O3 -msimd128 -fexceptions -Wall -Wextra -I"$root" -DTAMBERLYN_VERSION="\"$version\"" "${extra[@]}" -c "$root/$src" -o "$obj"
}
export -f compile

units=()
# Every object's units but its entry unit, which is compiled below with its names changed.
for src in host/runtime/*.cpp host/builtins/*.cpp toolkit/*.cpp objects/*/*.cpp web/engine.cpp web/static_classes.cpp; do
  [[ $src == objects/*_main.cpp ]] || units+=("$src -")
done
units+=("objects/lowpass/lowpass_main.cpp nimbrel" "objects/sampler/sampler_main.cpp quellory"
  "objects/crosssynth/crosssynth_main.cpp trembalk")

# A changed header rebuilds every unit (they are few); a changed source its own.
if [[ ! -e $objdir/.stamp ]] || [[ CMakeLists.txt -nt $objdir/.stamp ]] || [[ -n $(find host toolkit objects web -name '*.h' -newer "$objdir/.stamp" | head -1) ]]; then
  rm -f "$objdir"/*.o
fi
printf '%s\n' "${units[@]}" | xargs -P 4 -L 1 bash -c 'compile "$@"' _
touch "$objdir/.stamp"

objects=()
for unit in "${units[@]}"; do src=${unit% *}; objects+=("$objdir/${src//\//_}.o"); done
em++ -std=c++20 -O3 -msimd128 -fexceptions "${objects[@]}" -o "$out/tamberlyn.mjs" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createTamberlynModule \
  -sENVIRONMENT=web,shell -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 \
  -sEXPORTED_FUNCTIONS=_tw_last_error,_tw_engine_new,_tw_engine_free,_tw_engine_inlets,_tw_engine_outlets,_tw_engine_prepare,_tw_engine_input,_tw_engine_output,_tw_engine_process,_tw_engine_send,_tw_engine_schedule,_tw_engine_console,_tw_describe \
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString \
  --extern-post-js web/api.js

cp web/play.html web/play.js web/processor.js "$out/"
echo "build-web: wrote $out/tamberlyn.mjs and tamberlyn.wasm"
