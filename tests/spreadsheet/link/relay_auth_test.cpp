// The proofs of a relay connection: SHA-256 and HMAC-SHA256 against the published test vectors,
// the key file's form, and the program's client against a fake listener on TCP 127.0.0.1 (a
// Python process that plays the relay without the key): the key never leaves the program and
// no command is sent.
#include "spreadsheet/link/relay_auth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "spreadsheet/link/relay_client.h"
#include "spreadsheet/link/relay_message.h"

extern char** environ;

using namespace jov;
using namespace jov::relay;

namespace {

std::string unhex(const std::string& h)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(RelayAuth, Sha256AndHmacGiveThePublishedDigests)
{
    // FIPS 180-4 examples, and a message that crosses the 56-byte padding edge.
    EXPECT_EQ(to_hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(to_hex(sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // RFC 4231 test cases 1, 2 and 6 (a key longer than a block).
    EXPECT_EQ(to_hex(hmac_sha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(to_hex(hmac_sha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(to_hex(hmac_sha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
    EXPECT_EQ(unhex("4a6f"), "Jo");
}

TEST(RelayAuth, ProofsDependOnRoleKeyAndBothNonces)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string a = make_auth_nonce(), b = make_auth_nonce();
    ASSERT_TRUE(is_auth_hex(a));
    ASSERT_NE(a, b);
    const std::string p = auth_proof(key, true, a, b);
    EXPECT_TRUE(is_auth_hex(p));
    // HMAC over "label\nclient-nonce\nrelay-nonce", as the Python peers of the relay tests compute it.
    EXPECT_EQ(p, to_hex(hmac_sha256(key, "jov-sheetrelay client\n" + a + "\n" + b)));
    EXPECT_NE(p, auth_proof(key, false, a, b));
    EXPECT_NE(p, auth_proof(key, true, b, a));
    EXPECT_NE(p, auth_proof("fedcba9876543210fedcba9876543210", true, a, b));
    EXPECT_FALSE(is_auth_hex(std::string(64, 'A')));
    EXPECT_FALSE(is_auth_hex(std::string(63, 'a')));
}

TEST(RelayAuth, KeyFileHoldsHexDigitsAndALineEndOnly)
{
    const std::string k32(32, 'a');
    struct Case {
        std::string bytes;
        std::string key;  // empty: refused
    } cases[] = {
        {k32, k32},
        {k32 + "\n", k32},
        {k32 + "\r\n", k32},
        {std::string(128, 'F'), std::string(128, 'F')},
        {"", ""},
        {"\n", ""},
        {std::string(31, 'a'), ""},
        {std::string(129, 'a'), ""},
        {k32 + " ", ""},
        {k32 + "\n\n", ""},
        {std::string(16, 'a') + std::string(1, '\0') + std::string(15, 'a'), ""},
        {"test-key-test-key-test-key-test-key", ""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(parse_relay_key(c.bytes, &error), c.key) << c.bytes.size();
        EXPECT_EQ(error.empty(), !c.key.empty());
    }
    // A file far longer than a key is refused, not cut to its first bytes.
    char dir_template[] = "/tmp/jov-relay-key-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string path = dir + "/relay.key";
    {
        std::ofstream f(path);
        f << std::string(4096, 'a');
    }
    ::chmod(path.c_str(), 0600);
    std::string error;
    EXPECT_EQ(load_or_create_relay_key(path, &error), "");
    EXPECT_EQ(error, path + " does not hold a key of 32 to 128 hex digits");
    ::unlink(path.c_str());
    // A missing file is made with a new key, which reads back the same.
    const std::string made = load_or_create_relay_key(path, &error);
    EXPECT_EQ(made.size(), 32u);
    EXPECT_EQ(load_or_create_relay_key(path, &error), made);
    ::unlink(path.c_str());
    ::rmdir(dir.c_str());
}

TEST(RelayAuth, ADecoderUnderALimitNeverTakesMoreThanItAllows)
{
    std::string small, big;
    ASSERT_TRUE(encode_message(make_request(kCmdAuthenticate, {RelayArg::str(std::string(64, 'a'))}), small));
    ASSERT_TRUE(encode_message(make_request(kCmdAuthenticate, {RelayArg::str(std::string(5000, 'a'))}), big));
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
        SCOPED_TRACE(piece);
        // A message within the limit, followed by the next one, decodes as without a limit.
        MessageDecoder ok(MessageKind::Request);
        ok.set_byte_limit(kMaxMessageBeforeAuth);
        const std::string two = small + small;
        std::size_t at = 0, used = 0;
        DecodeStatus st = DecodeStatus::NeedMore;
        while (st == DecodeStatus::NeedMore && at < two.size()) {
            st = ok.feed(two.data() + at, std::min(piece, two.size() - at), used);
            at += used;
        }
        EXPECT_EQ(st, DecodeStatus::Complete);
        EXPECT_EQ(at, small.size());
        // A longer one is refused as soon as its bytes pass the limit.
        MessageDecoder cut(MessageKind::Request);
        cut.set_byte_limit(kMaxMessageBeforeAuth);
        at = 0;
        st = DecodeStatus::NeedMore;
        while (st == DecodeStatus::NeedMore && at < big.size()) {
            st = cut.feed(big.data() + at, std::min(piece, big.size() - at), used);
            at += used;
        }
        EXPECT_EQ(st, DecodeStatus::Invalid);
        EXPECT_LE(at, kMaxMessageBeforeAuth + 1);
    }
    // The limit itself is allowed, one byte more is not.
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        std::string m;
        ASSERT_TRUE(encode_message(
            make_request(kCmdAuthenticate, {RelayArg::str(std::string(kMaxMessageBeforeAuth - 30 + extra, 'a'))}), m));
        ASSERT_EQ(m.size(), kMaxMessageBeforeAuth + extra);
        MessageDecoder d(MessageKind::Request);
        d.set_byte_limit(kMaxMessageBeforeAuth);
        EXPECT_EQ(d.feed(m), extra ? DecodeStatus::Invalid : DecodeStatus::Complete) << extra;
    }
}

// A Python listener on a free port that plays the relay without the key: it answers the
// program's nonce with one of its own, takes the program's proof, claims success with a proof
// it made up, and records every byte the program sends until the program closes.
TEST(RelayAuth, AListenerThatIsNotTheRelayGetsNeitherTheKeyNorACommand)
{
    char dir_template[] = "/tmp/jov-relay-fake-XXXXXX";
    const std::string dir = ::mkdtemp(dir_template);
    const std::string key = "5f1c0e9a7b3d4c2e8f6a1b0c9d8e7f6a";
    const std::string key_path = dir + "/relay.key";
    {
        std::ofstream f(key_path);
        f << key;
    }
    ::chmod(key_path.c_str(), 0600);
    const std::string script = dir + "/fake.py";
    {
        std::ofstream f(script);
        f << "import os, socket, sys\n"
             "sys.path.insert(0, '" JOV_SOURCE_DIR "/tests/support')\n"
             "import relay_wire as w\n"
             "DIR = '" << dir << "'\n"
             "srv = socket.socket()\n"
             "srv.bind(('127.0.0.1', 0))\n"
             "srv.listen(1)\n"
             "open(DIR + '/port.tmp', 'w').write(str(srv.getsockname()[1]))\n"
             "os.rename(DIR + '/port.tmp', DIR + '/port')\n"
             "c, _ = srv.accept()\n"
             "c.settimeout(10)\n"
             "got = []\n"
             "class Recording:\n"
             "    def recv(self, n):\n"
             "        d = c.recv(n)\n"
             "        got.append(d)\n"
             "        return d\n"
             "r = Recording()\n"
             "try:\n"
             "    w.read_message(r)\n"
             "    c.sendall(w.message('Authenticate', [('t', w.nonce())]))\n"
             "    w.read_message(r)\n"
             "    c.sendall(w.message('Authenticate', [('b', 1), ('t', w.nonce())]))\n"
             "    c.settimeout(3)\n"
             "    while True:\n"
             "        d = c.recv(4096)\n"
             "        if not d:\n"
             "            break\n"
             "        got.append(d)\n"
             "except (OSError, EOFError):\n"
             "    pass\n"
             "open(DIR + '/got', 'wb').write(b''.join(got))\n";
    }
    std::string python = "/usr/bin/python3";
    char* argv[] = {python.data(), const_cast<char*>(script.c_str()), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, python.c_str(), nullptr, nullptr, argv, environ), 0);
    int port = 0;
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::ifstream f(dir + "/port");
        if (!(f >> port)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GT(port, 0) << "the fake listener did not start";

    RelayEndpoint e;
    e.port = port;
    e.key_path = key_path;
    e.timeout_ms = 5000;
    RelayClient client(e);
    EXPECT_FALSE(client.connect());
    EXPECT_EQ(client.last_error(),
              "The program listening for the spreadsheet relay could not prove that it is the relay; nothing was "
              "sent to it.");
    EXPECT_FALSE(client.connected());
    RelayMessage reply;
    EXPECT_FALSE(client.exchange(make_request(kCmdStartSpreadsheet, {RelayArg::str("/bin/sh")}), reply));

    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream f(dir + "/got", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.find(key), std::string::npos) << "the key was sent";
    // What it received: the program's nonce and its proof, nothing else.
    MessageDecoder decoder(MessageKind::Request);
    std::size_t at = 0;
    int messages = 0;
    while (at < got.size()) {
        std::size_t used = 0;
        ASSERT_EQ(decoder.feed(got.data() + at, got.size() - at, used), DecodeStatus::Complete);
        at += used;
        RelayMessage m = decoder.take();
        EXPECT_EQ(m.command, kCmdAuthenticate);
        ASSERT_EQ(m.args.size(), 1u);
        EXPECT_TRUE(is_auth_hex(m.args[0].text));
        ++messages;
    }
    EXPECT_EQ(messages, 2);
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
