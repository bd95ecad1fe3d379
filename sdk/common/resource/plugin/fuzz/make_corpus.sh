#!/usr/bin/env bash
# Regenerates the seed corpus of unmarshal_fuzzer: each seed is one option byte (see OptionsOf in
# unmarshal_fuzzer.cc) followed by a serialised google.protobuf.Struct, written here in protobuf
# text form and encoded with protoc. Usage: make_corpus.sh   (from anywhere)
set -euo pipefail
cd "$(dirname "$0")"
out=corpus
mkdir -p "$out"
rm -f "$out"/*

sig=4dabf18193072939515e22adb298388d
asset=c44067f5952c0a294b673a41bacd8c17
archive=0def7320c3a5731c473e5ecbe6d01bc7
secret=1b47061264138c4ac30d75fd1eb44270
ref=5cf8f73096256a8f31e491e813e4eb8e
output=d0e6a833031e9bbcd3f4e8bde6ca49a4
unknown=04da6b54-80e4-46f7-96ec-b56ff0331ba9

# seed <name> <option byte as octal escape> <Struct in text form>
seed() {
  { printf "$2"; protoc -I/usr/include --encode=google.protobuf.Struct google/protobuf/struct.proto <<<"$3"; } \
    >"$out/$1"
}

member() { echo "fields { key: \"$1\" value { $2 } }"; }
object() { echo "struct_value { $* }"; }

seed scalars '\000' "$(member n 'null_value: NULL_VALUE') $(member b 'bool_value: true') \
  $(member x 'number_value: 2.5') $(member s 'string_value: "s"') \
  $(member l 'list_value { values { number_value: 1 } values { string_value: "'$unknown'" } }') \
  $(member __internal 'number_value: 3')"
seed unknowns '\002' "$(member b 'string_value: "1c4a061d-8072-4f0a-a4cb-0ff528b18fe7"') \
  $(member n 'string_value: "3eeb2bf0-c639-47a8-9e75-3b44932eb421"') \
  $(member s 'string_value: "'$unknown'"') \
  $(member a 'string_value: "6a19a0b0-7e62-4c92-b797-7f8e31da9cc2"') \
  $(member as 'string_value: "030794c1-ac77-496b-92df-f27374a8bd58"') \
  $(member ar 'string_value: "e48ece36-62e2-4504-bad9-02848725956a"') \
  $(member o 'string_value: "dd056dcd-154b-4c76-9bd3-c8f88648b5ff"')"
seed secret '\010' "$(member token "$(object "$(member $sig "string_value: \"$secret\"") \
  $(member value 'string_value: "hunter2"')")")"
seed output '\210' "$(member out "$(object "$(member $sig "string_value: \"$output\"") \
  $(member value 'number_value: 1') $(member secret 'bool_value: true') \
  $(member dependencies 'list_value { values { string_value: "urn:kestro:dev::p::t::n" } }')")")"
seed output_unknown '\012' "$(member out "$(object "$(member $sig "string_value: \"$output\"")")")"
seed reference '\040' "$(member r "$(object "$(member $sig "string_value: \"$ref\"") \
  $(member urn 'string_value: "urn:kestro:dev::p::aws:s3/bucket:Bucket::b"') \
  $(member id 'string_value: "b-1"') $(member packageVersion 'string_value: "6.0.0"')")")"
seed reference_unknown_id '\042' "$(member r "$(object "$(member $sig "string_value: \"$ref\"") \
  $(member urn 'string_value: "urn:kestro:dev::p::t::n"') $(member id "string_value: \"$unknown\"")")")"
seed archive '\000' "$(member a "$(object "$(member $sig "string_value: \"$archive\"") \
  $(member hash 'string_value: "h"') \
  $(member assets "$(object "$(member x "$(object "$(member $sig "string_value: \"$asset\"") \
    $(member text 'string_value: "hello"')")") \
    $(member sub "$(object "$(member $sig "string_value: \"$archive\"") \
    $(member path 'string_value: "dir"')")")")")")")"
# Malformed inputs.
seed bad_signature '\000' "$(member m "$(object "$(member $sig 'number_value: 7')")")"
seed bad_reference '\040' "$(member m "$(object "$(member $sig "string_value: \"$ref\"") \
  $(member id 'number_value: 1')")")"
seed bad_secret '\010' "$(member m "$(object "$(member $sig "string_value: \"$secret\"")")")"
seed bad_output '\200' "$(member m "$(object "$(member $sig "string_value: \"$output\"") \
  $(member secret 'string_value: "yes"') $(member dependencies 'list_value { values { number_value: 1 } }')")")"
seed bad_archive '\000' "$(member m "$(object "$(member $sig "string_value: \"$archive\"") \
  $(member assets 'string_value: "x"')")")"
seed kindless '\000' "$(member m 'list_value { values { } }')"
nested='number_value: 1'
for _ in $(seq 40); do nested="list_value { values { $nested } }"; done
seed deep '\000' "$(member d "$nested")"
