#!/usr/bin/env bash
# Standard PKCS#11 clients on the virtual card, through velkor4-pkcs11:
# OpenSC's pkcs11-tool (its own tests of the module, forks and threads
# included, digests, key generation and certificate import), GnuTLS's p11tool
# and gnutls-cli (mutual TLS 1.3 and 1.2 against OpenSSL's s_server), Java's
# SunPKCS11 (RSASSA-PSS, and a TLS 1.3 client), OpenSSL's PKCS#11 engine,
# p11-kit, and the module as an install into a prefix places it. Every signature is checked by OpenSSL with the key taken from the
# certificate, so the check owes nothing to our code. The card, the
# module's configuration and every client setting live in a temporary folder:
# nothing is installed.
#
# usage: scripts/pkcs11-test.sh [BUILD-DIR]   (a native build; default build/test-native)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build/test-native}" && pwd)"
module="$build/pkcs11bin/velkor4-pkcs11.so"
[ -f "$module" ] || { echo "pkcs11-test: $module is missing; build $build first" >&2; exit 1; }
readonly pin=975310  # a throwaway PIN for a throwaway card
readonly token=PKCS-11-CARD-001

scratch="$(mktemp -d "${TMPDIR:-/tmp}/velkor-pkcs11-clients.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

step() { printf -- '--> %s\n' "$1"; }
fail() { printf 'pkcs11-test FAILED: %s\n' "$1" >&2; exit 1; }
expect() {  # expect WHAT PATTERN FILE
  grep -Eq "$2" "$3" || { sed 's/^/    /' "$3" >&2; fail "$1"; }
  printf '    ok: %s\n' "$1"
}

step "issue a virtual card with a key and a certificate (velkor, OpenSSL)"
mkdir -p cards
bash "$root/pkcs11/tests/make_card.sh" "$build/toolbin" "$scratch/cards" "$scratch/work" "$pin"
openssl x509 -inform DER -in work/card-cert.der -pubkey -noout >card-key.pem
printf 'slot 40\nslot 41\n' >pkcs11.conf
export VELKOR_SIM_DIR="$scratch/cards" VELKOR4_PKCS11_CONFIG="$scratch/pkcs11.conf"
printf 'invoice 0002: 40 items at 10.00, deliver to dock 4\n' >data.txt

step "pkcs11-tool: slots, objects, login"
pkcs11-tool --module "$module" --list-slots >slots.txt
expect "a token on port 40 with the card's ID as label" "token label +: $token" slots.txt
expect "port 41, without a card, has no token" "Slot 1 .*VELKOR4 port 41" slots.txt
pkcs11-tool --module "$module" --list-objects >objects.txt
expect "certificate listed" "Certificate Object; type = X.509 cert" objects.txt
expect "public key listed" "Public Key Object; RSA 1024 bits" objects.txt
pkcs11-tool --module "$module" --login --pin "$pin" --list-objects >objects-login.txt
expect "private key listed after login" "Private Key Object; RSA" objects-login.txt
expect "the private key is sensitive and never extractable" "sensitive.*never extractable" \
  objects-login.txt
if pkcs11-tool --module "$module" --login --pin 000000 --list-objects >wrong-pin.txt 2>&1; then
  fail "a wrong PIN was accepted"
fi
expect "a wrong PIN is refused" "CKR_PIN_INCORRECT" wrong-pin.txt

step "pkcs11-tool: sign with SHA256-RSA-PKCS, verified by OpenSSL"
pkcs11-tool --module "$module" --login --pin "$pin" --sign --mechanism SHA256-RSA-PKCS \
  --input-file data.txt --output-file sha256.sig
openssl dgst -sha256 -verify card-key.pem -signature sha256.sig data.txt

step "pkcs11-tool: sign a SHA-256 DigestInfo with RSA-PKCS, verified by OpenSSL"
{ printf '\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20'
  openssl dgst -sha256 -binary data.txt; } >digest-info.bin
pkcs11-tool --module "$module" --login --pin "$pin" --sign --mechanism RSA-PKCS \
  --input-file digest-info.bin --output-file rsa-pkcs.sig
openssl dgst -sha256 -verify card-key.pem -signature rsa-pkcs.sig data.txt
openssl pkeyutl -verifyrecover -pubin -inkey card-key.pem -in rsa-pkcs.sig -out recovered.bin
cmp -s digest-info.bin recovered.bin || fail "RSA-PKCS: the signature does not open to the input"
printf '    ok: %s\n' "the RSA-PKCS signature opens to the DigestInfo"

step "pkcs11-tool: PSS and the SHA-2 family, verified by OpenSSL"
for hash in 224 384 512; do
  pkcs11-tool --module "$module" --login --pin "$pin" --sign --mechanism "SHA$hash-RSA-PKCS" \
    --input-file data.txt --output-file "sha$hash.sig" >/dev/null
  openssl dgst "-sha$hash" -verify card-key.pem -signature "sha$hash.sig" data.txt
done
for hash in 1 256 384; do
  pkcs11-tool --module "$module" --login --pin "$pin" --sign --mechanism "SHA$hash-RSA-PKCS-PSS" \
    --input-file data.txt --output-file "pss$hash.sig" >/dev/null
  # The salt is the hash's length, as the tool asks; OpenSSL checks it so.
  openssl dgst "-sha$hash" -verify card-key.pem -sigopt rsa_padding_mode:pss \
    -sigopt rsa_pss_saltlen:digest -signature "pss$hash.sig" data.txt
done
# PSS over a digest made by the caller.
openssl dgst -sha256 -binary data.txt >data.sha256
pkcs11-tool --module "$module" --login --pin "$pin" --sign --mechanism RSA-PKCS-PSS \
  --hash-algorithm SHA256 --mgf MGF1-SHA256 --input-file data.sha256 --output-file pss.sig >/dev/null
openssl pkeyutl -verify -pubin -inkey card-key.pem -pkeyopt rsa_padding_mode:pss \
  -pkeyopt digest:sha256 -pkeyopt rsa_pss_saltlen:digest -in data.sha256 -sigfile pss.sig

step "pkcs11-tool: its own tests of the module, a fork and threads"
pkcs11-tool --module "$module" --login --pin "$pin" --test >test.txt 2>&1 ||
  { sed 's/^/    /' test.txt >&2; fail "pkcs11-tool --test"; }
expect "pkcs11-tool --test finds no errors" "^No errors" test.txt
pkcs11-tool --module "$module" --test-fork >fork.txt 2>&1 ||
  { sed 's/^/    /' fork.txt >&2; fail "pkcs11-tool --test-fork"; }
expect "C_Initialize works in the child of a fork" "Calling C_Initialize in forked child" fork.txt
if grep -q 'CKR_' fork.txt; then sed 's/^/    /' fork.txt >&2; fail "the child of a fork got an error"; fi
pkcs11-tool --module "$module" --test-threads ILGISLT0 --test-threads ILGISLT0 \
  --test-threads ILGISLT0 --test-threads ILGISLT0 >threads.txt 2>&1 ||
  { sed 's/^/    /' threads.txt >&2; fail "pkcs11-tool --test-threads"; }
expect "four threads initialise and use the module at once" \
  "all threads have ended with CKR_OK" threads.txt

step "gnutls-cli: mutual TLS with the card's key against OpenSSL's s_server"
# The card's key has 1024 bits: OpenSSL accepts it only at security level 1.
openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1" -days 2 -out server.pem 2>/dev/null
tls() {  # tls NAME PRIORITY [s_server options...]: one handshake, the page it serves kept
  local name="$1" priority="$2" port=""
  shift 2
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    openssl s_server -accept "127.0.0.1:$port" -naccept 1 -www -cert server.pem -key server.key \
      -CAfile work/ca.pem -Verify 1 -verify_return_error -cipher DEFAULT@SECLEVEL=1 "$@" \
      >"$name-server.txt" 2>&1 &
    local server=$!
    for _ in $(seq 50); do
      grep -q '^ACCEPT' "$name-server.txt" && break
      kill -0 "$server" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q '^ACCEPT' "$name-server.txt"; then
      printf 'GET / HTTP/1.0\r\n\r\n' | timeout 60 gnutls-cli --provider "$module" \
        --priority "$priority" --x509cafile server.pem \
        --x509certfile "pkcs11:token=$token;object=key-0;type=cert" \
        --x509keyfile "pkcs11:token=$token;object=key-0;type=private;pin-value=$pin" \
        -p "$port" 127.0.0.1 >"$name-client.txt" 2>&1 || true
      wait "$server" || true
      return 0
    fi
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  done
  fail "$name: s_server did not start"
}
tls tls13 "NORMAL:-VERS-ALL:+VERS-TLS1.3" -tls1_3
expect "TLS 1.3 (GnuTLS's default) with the card's certificate" "^New, TLSv1.3" tls13-client.txt
expect "the server saw the card's certificate" "Subject: O=VELKOR4 tests, CN=$token" tls13-client.txt
expect "the server verified it" "depth=0 O = VELKOR4 tests, CN = $token" tls13-server.txt
expect "the card signed the handshake with RSA-PSS" "^Peer signature type: RSA-PSS" tls13-client.txt
tls tls12 "NORMAL:-VERS-ALL:+VERS-TLS1.2" -tls1_2 -client_sigalgs rsa_pss_rsae_sha256:rsa_pss_rsae_sha384
expect "TLS 1.2 with the card's certificate" "^New, TLSv1.2" tls12-client.txt
expect "the server, asking for PSS only, got an RSA-PSS signature" \
  "^Peer signature type: RSA-PSS" tls12-client.txt

step "p11tool: list the token's objects"
p11tool --provider "$module" --list-all >p11tool.txt
expect "certificate listed" "Type: X\\.509 Certificate" p11tool.txt
expect "public key listed" "Type: Public key" p11tool.txt
expect "object URLs name the token" "pkcs11:.*token=$token" p11tool.txt
GNUTLS_PIN="$pin" p11tool --provider "$module" --login --list-all "pkcs11:token=$token" \
  >p11tool-login.txt
expect "private key listed after login" "Type: Private key" p11tool-login.txt

step "OpenSSL's PKCS#11 engine: sign a SHA-256 digest with the card's key"
cat >openssl.cnf <<CNF
openssl_conf = openssl_init
[openssl_init]
engines = engine_section
[engine_section]
pkcs11 = pkcs11_section
[pkcs11_section]
engine_id = pkcs11
MODULE_PATH = $module
init = 0
CNF
OPENSSL_CONF="$scratch/openssl.cnf" openssl pkeyutl -engine pkcs11 -keyform engine \
  -inkey "pkcs11:token=$token;object=key-0;type=private;pin-value=$pin" \
  -sign -pkeyopt digest:sha256 -in data.sha256 -out engine.sig
openssl pkeyutl -verify -pubin -inkey card-key.pem -pkeyopt digest:sha256 -in data.sha256 \
  -sigfile engine.sig
openssl dgst -sha256 -verify card-key.pem -signature engine.sig data.txt

step "p11-kit: a module file makes the module known"
# p11-kit reads users' module files only for programs not run as root; a
# root run lists them as nobody, with a copy of the card that nobody may use.
# The module, the library and the virtual card are copied beside the card,
# so that nobody can read them wherever the build folder lives.
mkdir -p p11kit/home/.config/pkcs11/modules
cp -r "$(dirname "$module")" p11kit/bundle
p11kit_module="$scratch/p11kit/bundle/$(basename "$module")"
printf 'module: %s\n' "$p11kit_module" >p11kit/home/.config/pkcs11/modules/velkor4.module
cp -r cards p11kit/cards
cp pkcs11.conf p11kit/pkcs11.conf
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$scratch"
  chown -R nobody p11kit
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
"${run_as[@]}" env HOME="$scratch/p11kit/home" VELKOR_SIM_DIR="$scratch/p11kit/cards" \
  VELKOR4_PKCS11_CONFIG="$scratch/p11kit/pkcs11.conf" p11-kit list-modules >p11-kit.txt
expect "p11-kit lists the module" "^velkor4: .*velkor4-pkcs11\\.so" p11-kit.txt
expect "p11-kit sees its token" "token: $token" p11-kit.txt

step "two copies of the virtual card under two row names: two tokens, each its own card"
# tokenb.dll (ports 30-39) is a copy of the virtual card beside the original;
# one process uses both, each with the card of its own image.
mkdir -p copies/cards
cp -r "$build/toolbin" copies/toolbin
cp copies/toolbin/softcert.dll copies/toolbin/tokenb.dll
cp -r "$(dirname "$module")" copies/bundle
cp copies/bundle/softcert.dll copies/bundle/tokenb.dll
cp cards/softcert-card0.vcard copies/cards/
readonly token_b=PKCS-11-CARD-030
printf '%s\n' "$pin" | VELKOR_SIM_DIR="$scratch/copies/cards" \
  LD_LIBRARY_PATH="$scratch/copies/toolbin" copies/toolbin/velkor issue --port 30 --pin-stdin --codes-out copies/codes.txt \
  --id "$(printf '%s' "$token_b" | od -An -tx1 | tr -d ' \n')" >/dev/null
printf 'slot 30\nslot 40\n' >copies/pkcs11.conf
VELKOR_SIM_DIR="$scratch/copies/cards" VELKOR4_PKCS11_CONFIG="$scratch/copies/pkcs11.conf" \
  pkcs11-tool --module "$scratch/copies/bundle/$(basename "$module")" --list-slots >copies.txt
expect "port 30 shows the copy's card" "token label +: $token_b" copies.txt
expect "port 40 shows the original's card" "token label +: $token\$" copies.txt

step "pkcs11-tool: digests, computed by the module"
for hash in SHA-1 SHA224 SHA256 SHA384 SHA512 MD5; do
  pkcs11-tool --module "$module" --hash --mechanism "$hash" --input-file data.txt \
    --output-file "digest-$hash.bin" >/dev/null 2>&1 || fail "pkcs11-tool --hash --mechanism $hash"
  openssl_name="$(printf '%s' "$hash" | tr -d '-' | tr 'A-Z' 'a-z')"
  openssl dgst "-$openssl_name" -binary data.txt >"digest-$hash.want"
  cmp -s "digest-$hash.bin" "digest-$hash.want" || fail "the $hash digest differs from OpenSSL's"
done
printf '    ok: %s\n' "SHA-1, SHA-224/256/384/512 and MD5 agree with OpenSSL"

step "pkcs11-tool: a key pair generated on card key 1, its certificate written"
pkcs11-tool --module "$module" --login --pin "$pin" --keypairgen --key-type rsa:1024 --id 01 \
  >keypairgen.txt 2>&1 || { sed 's/^/    /' keypairgen.txt >&2; fail "pkcs11-tool --keypairgen"; }
expect "the new public key is listed with ID 01" "ID: +01" keypairgen.txt
pkcs11-tool --module "$module" --read-object --type pubkey --id 01 --output-file key1.der >/dev/null
openssl pkey -pubin -inform DER -in key1.der -out key1.pem
pkcs11-tool --module "$module" --login --pin "$pin" --sign --id 01 --mechanism SHA256-RSA-PKCS \
  --input-file data.txt --output-file key1.sig >/dev/null
openssl dgst -sha256 -verify key1.pem -signature key1.sig data.txt
openssl req -new -key work/ca.key -subj "/O=VELKOR4 tests/CN=key one" -out key1.csr 2>/dev/null
openssl x509 -req -in key1.csr -CA work/ca.pem -CAkey work/ca.key -force_pubkey key1.pem -days 2 \
  -set_serial 0x0100 -outform DER -out key1-cert.der 2>/dev/null
pkcs11-tool --module "$module" --login --pin "$pin" --write-object key1-cert.der --type cert \
  --id 01 >write-object.txt 2>&1 || { sed 's/^/    /' write-object.txt >&2; fail "pkcs11-tool --write-object"; }
pkcs11-tool --module "$module" --list-objects --type cert >certs.txt
expect "the written certificate is listed" "subject: +DN: O=VELKOR4 tests, CN=key one" certs.txt
pkcs11-tool --module "$module" --read-object --type cert --id 01 --output-file key1-read.der >/dev/null
cmp -s key1-cert.der key1-read.der || fail "the certificate read back differs"
printf '    ok: %s\n' "the certificate reads back as written"
if pkcs11-tool --module "$module" --login --pin "$pin" --write-object server.pem --type cert \
  --id 01 >wrong-cert.txt 2>&1; then
  fail "a certificate of another key was written"
fi
expect "a certificate of another key is refused" "CKR_(TEMPLATE_INCONSISTENT|ATTRIBUTE_VALUE_INVALID)" \
  wrong-cert.txt

step "p11tool: a key pair generated on card key 2"
GNUTLS_PIN="$pin" p11tool --provider "$module" --login --generate-rsa --bits 1024 --label gen \
  --id 02 "pkcs11:token=$token" >p11tool-gen.txt 2>&1 ||
  { sed 's/^/    /' p11tool-gen.txt >&2; fail "p11tool --generate-rsa"; }
expect "p11tool prints the new public key" "BEGIN PUBLIC KEY" p11tool-gen.txt
p11tool --provider "$module" --list-all "pkcs11:token=$token;object=key-2" >p11tool-key2.txt
expect "its public key is listed as key-2" "Type: Public key" p11tool-key2.txt

step "Java (SunPKCS11): RSASSA-PSS with SHA-256, verified by OpenSSL"
cat >CardClient.java <<'JAVA'
import java.io.*;
import java.nio.file.*;
import java.security.*;
import java.security.cert.*;
import java.security.spec.*;
import javax.net.ssl.*;

// sign CONFIG PIN ALIAS DATA SIGNATURE | tls CONFIG PIN HOST PORT SERVER-CERT
public class CardClient {
  public static void main(String[] a) throws Exception {
    Provider p = Security.getProvider("SunPKCS11").configure(a[1]);
    Security.addProvider(p);
    char[] pin = a[2].toCharArray();
    KeyStore card = KeyStore.getInstance("PKCS11", p);
    card.load(null, pin);
    if (a[0].equals("sign")) {
      Signature s = Signature.getInstance("SHA256withRSASSA-PSS", p);
      s.setParameter(new PSSParameterSpec("SHA-256", "MGF1", MGF1ParameterSpec.SHA256, 32, 1));
      s.initSign((PrivateKey) card.getKey(a[3], null));
      s.update(Files.readAllBytes(Paths.get(a[4])));
      Files.write(Paths.get(a[5]), s.sign());
      return;
    }
    KeyManagerFactory keys = KeyManagerFactory.getInstance("SunX509");
    keys.init(card, pin);
    KeyStore trusted = KeyStore.getInstance("PKCS12");
    trusted.load(null, null);
    try (InputStream in = new FileInputStream(a[5])) {
      trusted.setCertificateEntry("server", CertificateFactory.getInstance("X.509").generateCertificate(in));
    }
    TrustManagerFactory trust = TrustManagerFactory.getInstance("PKIX");
    trust.init(trusted);
    SSLContext context = SSLContext.getInstance("TLSv1.3");
    context.init(keys.getKeyManagers(), trust.getTrustManagers(), null);
    try (SSLSocket socket = (SSLSocket) context.getSocketFactory().createSocket(a[3], Integer.parseInt(a[4]))) {
      socket.setEnabledProtocols(new String[] {"TLSv1.3"});
      socket.startHandshake();
      SSLSession session = socket.getSession();
      System.out.println("protocol " + session.getProtocol());
      java.security.cert.Certificate[] mine = session.getLocalCertificates();
      System.out.println("client certificate " + (mine == null ? "none"
          : ((X509Certificate) mine[0]).getSubjectX500Principal().getName()));
      OutputStream out = socket.getOutputStream();
      out.write("GET / HTTP/1.0\r\n\r\n".getBytes("US-ASCII"));
      out.flush();
      BufferedReader in = new BufferedReader(new InputStreamReader(socket.getInputStream(), "US-ASCII"));
      for (String line; (line = in.readLine()) != null;) System.out.println(line);
    }
  }
}
JAVA
javac -d java CardClient.java
printf 'name = velkor4\nlibrary = %s\nslot = 0\n' "$module" >sunpkcs11.cfg
java -cp java CardClient sign sunpkcs11.cfg "$pin" key-0 data.txt java-pss.sig >java-sign.txt 2>&1 ||
  { sed 's/^/    /' java-sign.txt >&2; fail "Java could not sign with SHA256withRSASSA-PSS"; }
openssl dgst -sha256 -verify card-key.pem -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
  -sigopt rsa_mgf1_md:sha256 -signature java-pss.sig data.txt

step "Java: a TLS 1.3 client authenticated by the card against OpenSSL's s_server"
java_tls_done=""
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 30000))
  openssl s_server -accept "127.0.0.1:$port" -naccept 1 -www -cert server.pem -key server.key \
    -CAfile work/ca.pem -Verify 1 -verify_return_error -cipher DEFAULT@SECLEVEL=1 -tls1_3 \
    >java-server.txt 2>&1 &
  server=$!
  for _ in $(seq 50); do
    grep -q '^ACCEPT' java-server.txt && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q '^ACCEPT' java-server.txt; then
    timeout 120 java -cp java CardClient tls sunpkcs11.cfg "$pin" 127.0.0.1 "$port" server.pem \
      >java-client.txt 2>&1 || true
    wait "$server" || true
    java_tls_done=yes
    break
  fi
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
done
[ -n "$java_tls_done" ] || fail "Java TLS: s_server did not start"
expect "Java negotiated TLS 1.3" "^protocol TLSv1.3" java-client.txt
expect "the server verified a certificate of the card's (key 0 or key 1)" \
  "depth=0 O = VELKOR4 tests, CN = ($token|key one)" java-server.txt
expect "Java presented the card's certificate" "^client certificate CN=($token|key one),O=VELKOR4 tests" \
  java-client.txt

step "an install into a prefix: the module finds the library above its folder"
cmake --install "$build" --prefix "$scratch/prefix" >install.log 2>&1 ||
  { sed 's/^/    /' install.log >&2; fail "cmake --install"; }
installed="$(find "$scratch/prefix" -name velkor4-pkcs11.so -path '*/pkcs11/*' | head -n 1)"
[ -n "$installed" ] || fail "the install holds no pkcs11/velkor4-pkcs11.so"
pkcs11-tool --module "$installed" --list-slots >installed-slots.txt 2>&1 ||
  { sed 's/^/    /' installed-slots.txt >&2; fail "pkcs11-tool cannot use the installed module"; }
expect "the installed module lists the token" "token label +: $token" installed-slots.txt
mkdir -p alone
cp "$module" alone/
if pkcs11-tool --module "$scratch/alone/$(basename "$module")" --list-slots >alone.txt 2>&1; then
  fail "a module without the library initialised"
fi
expect "a module without the library says in one line where it looked" \
  "^velkor4-pkcs11: cannot load libvelkor4\\.so\\.1: tried $scratch/alone/libvelkor4\\.so\\.1 .*$scratch/libvelkor4\\.so\\.1 .*the loader's search path" \
  alone.txt

printf 'pkcs11-test PASSED: pkcs11-tool, p11tool, gnutls-cli, Java, the OpenSSL engine and p11-kit use the card\n'
