# Sourced by the scripts that check signed records with OpenSSL alone; the
# caller defines same_file WHAT EXPECTED ACTUAL (and, for the card flows
# below, step WHAT, expect WHAT PATTERN FILE, fail WHY and velkor COMMAND...;
# scripts/test-steps.sh has them).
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

# tag_bytes TAG: a tag as the card stores it, zero-padded to 17 bytes.
tag_bytes() { printf '%s' "$1"; head -c $((17 - ${#1})) /dev/zero; }

# card_flow KEY-OWNER KEY-PLACE: on the card that the caller's velkor
# reaches, with its PIN in $pin and its public key in card-key.pem: an
# OpenSSL-made certificate stored in file 4, records of types 1 and 2 signed
# and logged, and the log backup, each checked with OpenSSL. KEY-OWNER and
# KEY-PLACE name where the key lives in the steps' words ("the token's",
# "on the token"). Works in the current folder; leaves cert-key.pem,
# card-cert.der and the records there.
card_flow() {
  local owner=$1 place=$2
  step "a certificate for the key (OpenSSL), stored in file 4"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=card test CA" -days 1 \
    -out ca.pem 2>/dev/null
  openssl req -new -key ca.key -subj "/CN=card test card" -out card.csr 2>/dev/null
  openssl x509 -req -in card.csr -CA ca.pem -CAkey ca.key -force_pubkey card-key.pem -days 1 \
    -outform DER -out card-cert.der 2>/dev/null
  velkor cert-write --file 4 --in card-cert.der >/dev/null
  velkor cert-read --file 4 --out card-cert-back.der >/dev/null
  same_file "file 4 holds the certificate" card-cert.der card-cert-back.der
  openssl x509 -inform DER -in card-cert-back.der -pubkey -noout >cert-key.pem
  same_file "the certificate carries $owner key" card-key.pem cert-key.pem

  step "signed records of types 1 and 2, logged; OpenSSL checks the signatures"
  printf 'order 0001: 3 boxes of paper' >order.txt
  for line in $(seq 1 30); do printf 'invoice 0002 line %02d\n' "$line"; done >invoice.txt
  printf '%s\n' "$pin" | velkor sign-record --with-pin --pin-stdin --type 1 --log \
    --tag-text ORDER-0001 --in order.txt --out record1.bin >/dev/null
  printf '%s\n' "$pin" | velkor sign-record --with-pin --pin-stdin --type 2 --log \
    --tag-text INVOICE-0002 --in invoice.txt --out record2.bin >/dev/null
  check_record_signatures cert-key.pem record1.bin order.txt record2.bin invoice.txt
  velkor log-read >log.txt
  expect "the log holds both records" "^entries: +2$" log.txt

  step "the log backup, signed $place and checked by OpenSSL"
  printf '%s\n' "$pin" | velkor log-backup --with-pin --pin-stdin --tag-text LOG-BACKUP \
    --out backup.bin --data-out backup-tags.bin >/dev/null
  { tag_bytes ORDER-0001; tag_bytes INVOICE-0002; } >expected-tags.bin
  same_file "the backup lists the logged tags" expected-tags.bin backup-tags.bin
  { head -c 62 backup.bin; openssl dgst -md5 -binary expected-tags.bin; } >expected-backup.block
  tail -c 128 backup.bin >backup.sig
  openssl pkeyutl -verifyrecover -pubin -inkey cert-key.pem -in backup.sig \
    -out recovered-backup.block
  same_file "the backup's signature covers its header and the tags' MD5" expected-backup.block \
    recovered-backup.block
}

# issue_and_keygen WHERE: on the card that the caller's velkor reaches, whose
# PIN is the token's ($pin): the card issued with ID $card_id (another PIN
# refused), then key 0 generated, refused without the PIN, its public key in
# card-key.pem. WHERE names where the key is made in the steps' words.
issue_and_keygen() {
  local where=$1
  step "issue the card on port 50: its PIN is the token's user PIN"
  printf '%s\n' "$pin" | velkor issue --pin-stdin --id "$card_id" --log-count 20 \
    --codes-out codes.txt >issue.txt
  velkor identity >identity.txt
  expect "the card reads back its ID" "^id: +$card_id" identity.txt
  if printf '111111\n' | velkor issue --force --pin-stdin --id "$card_id" >wrong-issue.txt 2>&1; then
    fail "a card was issued with a PIN that is not the token's"
  fi
  expect "issuing with another PIN is refused" "W|wrong" wrong-issue.txt
  printf '%s\n' "$pin" | velkor issue --force --pin-stdin --id "$card_id" --log-count 20 \
    --codes-out codes-again.txt >issue.txt

  step "generate the card's key $where (the token wants its PIN)"
  if velkor keygen --key 0 --pem refused.pem >keygen-refused.txt 2>&1; then
    fail "the token made a private key without its PIN"
  fi
  expect "without the PIN: not verified" '"V"' keygen-refused.txt
  printf '%s\n' "$pin" | velkor keygen --with-pin --pin-stdin --key 0 --pem card-key.pem \
    >keygen.txt
  openssl rsa -pubin -in card-key.pem -noout -text >key-text.txt
  expect "a 1024-bit key" "Public-Key: \(1024 bit\)" key-text.txt
  expect "exponent 65537" "Exponent: 65537" key-text.txt
}
