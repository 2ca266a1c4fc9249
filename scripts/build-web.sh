#!/usr/bin/env bash
# Builds the WebAssembly module and the playground page:
#   scripts/build-web.sh [OUTPUT DIR]   (default build-web/)
# Writes tamberlyn.mjs and tamberlyn.wasm (the runtime, its built-ins and the
# three objects, linked statically, with WebAssembly SIMD) and the page's
# files (play.html, play.js, processor.js). Needs emscripten's em++.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(mkdir -p "${1:-build-web}" && cd "${1:-build-web}" && pwd)
command -v em++ >/dev/null || { echo "build-web: em++ (emscripten) is not installed" >&2; exit 1; }
objdir=$out/obj
# Debian packages emscripten's JS tools' own modules (acorn) under /usr/share/nodejs.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
mkdir -p "$objdir"

flags=(-std=c++20 -O3 -msimd128 -fexceptions -Wall -Wextra -I"$root")

# Each object's entry unit, with its entry point and description renamed.
entries=(
  "objects/lowpass/lowpass_main.cpp nimbrel"
  "objects/sampler/sampler_main.cpp quellory"
  "objects/crosssynth/crosssynth_main.cpp trembalk"
)
sources=(host/runtime/*.cpp host/builtins/*.cpp toolkit/*.cpp
  objects/lowpass/lowpass.cpp objects/sampler/sampler_{state,perform,messages}.cpp
  objects/crosssynth/crosssynth{,_perform}.cpp web/engine.cpp web/static_classes.cpp)

# One compile per unit, four at a time; a unit is rebuilt when it is older than
# any source or header of the tree (headers are few and shared).
newest=$(find host toolkit objects web -name '*.h' -newer "$objdir/.stamp" 2>/dev/null | head -1 || true)
[[ -e $objdir/.stamp && -z $newest ]] || rm -f "$objdir"/*.o
jobs=()
for src in "${sources[@]}"; do jobs+=("$src -"); done
jobs+=("${entries[@]}")
printf '%s\n' "${jobs[@]}" | xargs -P 4 -L 1 bash -c '
  src=$0 name=$1; shift 2; obj='"$objdir"'/$(echo "$src" | tr / _).o
  extra=()
  [[ $name != - ]] && extra=(-Dmain=${name}_main -Dobject_description=${name}_description)
  [[ -e $obj && $obj -nt $src ]] || em++ '"${flags[*]}"' "${extra[@]}" -c "$src" -o "$obj"'
touch "$objdir/.stamp"

em++ "${flags[@]}" "$objdir"/*.o -o "$out/tamberlyn.mjs" \
  -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createTamberlynModule \
  -sENVIRONMENT=web,shell -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=33554432 \
  -sEXPORTED_FUNCTIONS=_malloc,_free,_tw_last_error,_tw_engine_new,_tw_engine_free,_tw_engine_inlets,_tw_engine_outlets,_tw_engine_vector_size,_tw_engine_prepare,_tw_engine_input,_tw_engine_output,_tw_engine_process,_tw_engine_send,_tw_engine_schedule,_tw_engine_rebuilds,_tw_engine_console,_tw_describe \
  -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString \
  --extern-post-js web/api.js

cp web/play.html web/play.js web/processor.js "$out/"
echo "build-web: wrote $out/tamberlyn.mjs and tamberlyn.wasm"
