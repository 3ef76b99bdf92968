# Sourced by the scripts that check signed records with OpenSSL alone; the
# caller defines same_file WHAT EXPECTED ACTUAL.
#
# check_record_signatures KEY RECORD1 DATA1 RECORD2 DATA2: a record of type
# "1" opens (raw RSA with KEY, a PEM public key) to 0x00, its 62-byte header
# and its data zero-padded to 65 bytes; one of type "2" opens to its header
# and the MD5 digest of its data. Works in the current folder.
check_record_signatures() {
  local key=$1 record1=$2 data1=$3 record2=$4 data2=$5
  {
    printf '\000'
    head -c 62 "$record1"
    cat "$data1"
    head -c $((65 - $(wc -c <"$data1"))) /dev/zero
  } >expected1.block
  tail -c 128 "$record1" >record1.sig
  openssl pkeyutl -verifyrecover -pubin -inkey "$key" -pkeyopt rsa_padding_mode:none \
    -in record1.sig -out recovered1.block
  same_file "type 1: the signature opens to 0x00, header and data" expected1.block recovered1.block
  { head -c 62 "$record2"; openssl dgst -md5 -binary "$data2"; } >expected2.block
  tail -c 128 "$record2" >record2.sig
  openssl pkeyutl -verifyrecover -pubin -inkey "$key" -in record2.sig -out recovered2.block
  same_file "type 2: the signature opens to the header and the data's MD5" expected2.block \
    recovered2.block
}
