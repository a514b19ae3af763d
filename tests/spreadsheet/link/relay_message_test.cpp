// The relay message codec against bytes written out by hand.
#include "spreadsheet/link/relay_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace jov::relay;

namespace {

// Little-endian bytes built by hand, independent of the codec.
struct Bytes {
    // The bytes so far. Each method appends to them and returns the object, so a message reads as
    // one chain that ends in .s.
    std::string s;
    Bytes& i32(std::int32_t v)
    {
        // The value is shifted as unsigned, lowest byte first, so negative numbers are well
        // defined: -2 gives fe ff ff ff.
        for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xff));
        return *this;
    }
    Bytes& f64(double d)
    {
        unsigned char b[8];
        std::memcpy(b, &d, 8);  // the test machine is little-endian
        s.append(reinterpret_cast<char*>(b), 8);
        return *this;
    }
    Bytes& f32(float f)
    {
        unsigned char b[4];
        std::memcpy(b, &f, 4);
        s.append(reinterpret_cast<char*>(b), 4);
        return *this;
    }
    Bytes& byte(unsigned char c)
    {
        s.push_back(static_cast<char>(c));
        return *this;
    }
    Bytes& text(const std::string& t)
    {
        // The NUL is added here, so an empty text is still one byte long. The same call writes
        // command names and text arguments, as both end in a NUL.
        s.append(t);
        s.push_back('\0');
        return *this;
    }
};

// Used on both sides of a comparison, so that a mismatch prints as digits and not as raw bytes
// with NULs in them.
std::string hex(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

}  // namespace

TEST(RelayMessage, OpenWorkbookRequestIs41Bytes)
{
    std::string out;
    ASSERT_TRUE(encode_message(make_request("OpenWorkbook", {RelayArg::str("C:\\Book.xls")}), out));
    // 8 bytes for the two words, 13 for the name and its NUL, 4 for the count, 4 for the type code
    // and 12 for the path and its NUL make 41.
    EXPECT_EQ(out.size(), 41u);
    EXPECT_EQ(hex(out), "00000000010000004f70656e576f726b626f6f6b000100000010000000433a5c426f6f6b2e786c7300");
}

TEST(RelayMessage, EveryTypeCodeEncodesAsLaidOut)
{
    // One argument of each code from 10 to 16, plus a second text because the empty one is an edge
    // case. Sizes differ by code: the empty argument still carries four zero bytes, both integer
    // codes use four, and the byte value takes one without padding.
    RelayMessage m = make_request("X", {RelayArg::empty(), RelayArg::integer(-2), RelayArg::integer2(7),
                                        RelayArg::real32(1.5f), RelayArg::real(-0.25), RelayArg::byte(1),
                                        RelayArg::str(""), RelayArg::str("ab")});
    std::string expect = Bytes{}
                             .i32(0).i32(1).text("X").i32(8)
                             .i32(10).i32(0)
                             .i32(11).i32(-2)
                             .i32(12).i32(7)
                             .i32(13).f32(1.5f)
                             .i32(14).f64(-0.25)
                             .i32(15).byte(1)
                             .i32(16).text("")
                             .i32(16).text("ab")
                             .s;
    std::string out;
    ASSERT_TRUE(encode_message(m, out));
    EXPECT_EQ(hex(out), hex(expect));
    // encoded_size must agree with what the encoder really writes, here 14 header bytes and 61 for
    // the arguments, 75 in all.
    EXPECT_EQ(encoded_size(m), expect.size());
    RelayMessage back;
    // Decoded as a request because code 10, the empty argument, is refused in a reply.
    ASSERT_TRUE(decode_message(out, MessageKind::Request, back));
    EXPECT_EQ(back, m);
}

TEST(RelayMessage, UnencodableMessagesAreRefused)
{
    // The marker text shows at the end that a refused message leaves the output string alone, with
    // no half-written header in it.
    std::string out = "untouched";
    EXPECT_FALSE(encode_message(make_request("", {}), out));
    // The explicit length keeps the NUL inside the string; built from the bare literal it would
    // stop at "A" and be valid. A NUL within a name or text can't be sent, since the reader would
    // take it for the end.
    EXPECT_FALSE(encode_message(make_request(std::string("A\0B", 3), {}), out));
    EXPECT_FALSE(encode_message(make_request("A", {RelayArg::str(std::string("x\0y", 3))}), out));
    RelayArg bad;
    // 9 lies outside the codes the encoder knows, so the argument has no layout to be written in.
    bad.type = 9;
    EXPECT_FALSE(encode_message(make_request("A", {bad}), out));
    EXPECT_EQ(out, "untouched");
}

// A reply of about 3000 bytes with texts, numbers and every reply code,
// decoded from two pieces split at every byte and from single bytes.
TEST(RelayMessage, ReplyDecodesTheSameAtEverySplitPoint)
{
    Bytes b;
    b.i32(0).i32(1).text("ReadExcelRange").i32(300);
    RelayMessage expect;
    expect.word1 = 0;
    expect.word2 = 1;
    expect.command = "ReadExcelRange";
    for (int i = 0; i < 300; ++i) {
        // The six kinds take turns, 50 of each, and the expected arguments are built next to the
        // bytes. For the byte kind i wraps at 256 on both sides: argument 298 is sent and expected
        // as 42.
        switch (i % 6) {
        case 0: b.i32(16).text("cell text " + std::to_string(i)); expect.args.push_back(RelayArg::str("cell text " + std::to_string(i))); break;
        case 1: b.i32(14).f64(i * 0.5); expect.args.push_back(RelayArg::real(i * 0.5)); break;
        case 2: b.i32(13).f32(static_cast<float>(i)); expect.args.push_back(RelayArg::real32(static_cast<float>(i))); break;
        case 3: b.i32(11).i32(-i); expect.args.push_back(RelayArg::integer(-i)); break;
        case 4: b.i32(15).byte(static_cast<unsigned char>(i)); expect.args.push_back(RelayArg::byte(static_cast<std::uint8_t>(i))); break;
        default: b.i32(1).i32(2042); expect.args.push_back(RelayArg::error(2042)); break;
        }
    }
    const std::string& bytes = b.s;
    ASSERT_GT(bytes.size(), 2048u);
    // Both ends are included: cut 0 feeds an empty first piece, which must give NeedMore, and a
    // cut at the full size completes the reply without a second feed.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        MessageDecoder d(MessageKind::Reply);
        std::size_t used = 0;
        DecodeStatus first = d.feed(bytes.data(), cut, used);
        if (cut < bytes.size()) {
            ASSERT_EQ(first, DecodeStatus::NeedMore) << "cut " << cut;
            // The decoder takes in the whole piece even when it ends in the middle of a number or
            // text. The caller therefore sends on just the new bytes and keeps no remainder of its
            // own.
            ASSERT_EQ(used, cut);
            ASSERT_EQ(d.feed(bytes.data() + cut, bytes.size() - cut, used), DecodeStatus::Complete) << "cut " << cut;
            ASSERT_EQ(used, bytes.size() - cut);
        } else {
            ASSERT_EQ(first, DecodeStatus::Complete);
        }
        ASSERT_EQ(d.message(), expect) << "cut " << cut;
    }
    MessageDecoder d(MessageKind::Reply);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::size_t used = 0;
        // Complete may come at the last byte and no earlier, which also shows that a value split
        // over several feeds is put together correctly.
        ASSERT_EQ(d.feed(bytes.data() + i, 1, used), i + 1 == bytes.size() ? DecodeStatus::Complete : DecodeStatus::NeedMore);
    }
    EXPECT_EQ(d.message(), expect);
}

// A piece that ends right after an argument is not the end of the reply
// while the header counts more arguments.
TEST(RelayMessage, ReplyIsCompleteOnlyWhenTheCountIsReached)
{
    // The header counts two arguments, but this piece ends exactly after the first one.
    std::string head = Bytes{}.i32(0).i32(1).text("ReadExcelRange").i32(2).i32(14).f64(1.0).s;
    std::string tail = Bytes{}.i32(14).f64(2.0).s;
    MessageDecoder d(MessageKind::Reply);
    EXPECT_EQ(d.feed(head), DecodeStatus::NeedMore);
    // Arguments that are complete can already be read from message() while the decoder still waits
    // for more.
    EXPECT_EQ(d.message().args.size(), 1u);
    EXPECT_EQ(d.feed(tail), DecodeStatus::Complete);
    ASSERT_EQ(d.message().args.size(), 2u);
    EXPECT_EQ(d.message().args[1].double_value, 2.0);
}

// Word 2 of a reply is 0 and the reply comes in pieces: the header is read
// once, the later pieces continue with the arguments.
TEST(RelayMessage, ReplyWithWordTwoZeroDecodesAcrossPieces)
{
    std::string bytes = Bytes{}.i32(0).i32(0).text("OpenWorkbook").i32(1).i32(15).byte(1).s;
    MessageDecoder d(MessageKind::Reply);
    // 25 is the exact length of the header: 8 for the words, 13 for the name and its NUL, 4 for
    // the count. The second piece holds just the five bytes of the argument.
    EXPECT_EQ(d.feed(bytes.substr(0, 25)), DecodeStatus::NeedMore);
    EXPECT_EQ(d.feed(bytes.substr(25)), DecodeStatus::Complete);
    EXPECT_EQ(d.message().word2, 0);
    ASSERT_EQ(d.message().args.size(), 1u);
    EXPECT_EQ(d.message().args[0].byte_value, 1);
}

TEST(RelayMessage, ReplyWithoutArgumentsIsCompleteAfterItsHeader)
{
    std::string bytes = Bytes{}.i32(0).i32(1).text("ActivateRange").i32(0).s;
    MessageDecoder d(MessageKind::Reply);
    // The byte held back is the last of the count, so the decoder can't know yet that no arguments
    // follow. Once it arrives, the reply must be complete without waiting for anything more.
    EXPECT_EQ(d.feed(bytes.substr(0, bytes.size() - 1)), DecodeStatus::NeedMore);
    EXPECT_EQ(d.feed(bytes.substr(bytes.size() - 1)), DecodeStatus::Complete);
    EXPECT_TRUE(d.message().args.empty());
}

TEST(RelayMessage, BytesAfterTheMessageAreLeftToTheCaller)
{
    std::string one = Bytes{}.i32(0).i32(1).text("A").i32(1).i32(11).i32(5).s;
    std::string both = one + one;
    MessageDecoder d(MessageKind::Reply);
    std::size_t used = 0;
    EXPECT_EQ(d.feed(both.data(), both.size(), used), DecodeStatus::Complete);
    // One message is 8 + 2 + 4 + 8 = 22 bytes, so of the 44 offered 22 are used and the caller can
    // hand the rest to the next decode.
    EXPECT_EQ(used, one.size());
    RelayMessage m;
    // decode_message is stricter than feed: the string must hold one message and nothing after it.
    EXPECT_FALSE(decode_message(both, MessageKind::Reply, m));
    EXPECT_TRUE(decode_message(one, MessageKind::Reply, m));
}

TEST(RelayMessage, InvalidRepliesAreRefused)
{
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each entry breaks one rule of a reply. The count of 1025 is one above the largest allowed,
    // codes 10 and 17 sit just outside the value codes 11 to 16, and the seventh entry has a valid
    // first argument, so codes must be checked past the first one too.
    const Case cases[] = {
        {"1025 arguments", Bytes{}.i32(0).i32(1).text("A").i32(1025).s},
        {"negative count", Bytes{}.i32(0).i32(1).text("A").i32(-1).s},
        {"empty command name", Bytes{}.i32(0).i32(1).text("").i32(0).s},
        {"type code 10", Bytes{}.i32(0).i32(1).text("A").i32(1).i32(10).i32(0).s},
        {"type code 0", Bytes{}.i32(0).i32(1).text("A").i32(1).i32(0).i32(0).s},
        {"type code 17", Bytes{}.i32(0).i32(1).text("A").i32(1).i32(17).i32(0).s},
        {"bad code after good one", Bytes{}.i32(0).i32(1).text("A").i32(2).i32(11).i32(1).i32(2).i32(0).s},
        {"name of 300 characters", Bytes{}.i32(0).i32(1).text(std::string(300, 'N')).i32(0).s},
    };
    for (const Case& c : cases) {
        MessageDecoder whole(MessageKind::Reply);
        EXPECT_EQ(whole.feed(c.bytes), DecodeStatus::Invalid) << c.what;
        // Byte by byte it is refused too, and stays refused.
        MessageDecoder bytewise(MessageKind::Reply);
        DecodeStatus st = DecodeStatus::NeedMore;
        // The loop goes on feeding after the refusal, so the status left at the end also shows
        // that later bytes don't bring the decoder back to NeedMore.
        for (char ch : c.bytes) st = bytewise.feed(std::string(1, ch));
        EXPECT_EQ(st, DecodeStatus::Invalid) << c.what;
        // Four zero bytes could pass for a fresh word 1. The decoder must not take them as the
        // start of a new message.
        EXPECT_EQ(bytewise.feed(std::string("\0\0\0\0", 4)), DecodeStatus::Invalid) << c.what;
    }
    // A request may carry the empty code and more than 1024 arguments, a
    // reply may carry the error marker and a request may not.
    RelayMessage m;
    EXPECT_TRUE(decode_message(Bytes{}.i32(0).i32(1).text("A").i32(1).i32(10).i32(0).s, MessageKind::Request, m));
    EXPECT_FALSE(decode_message(Bytes{}.i32(0).i32(1).text("A").i32(1).i32(1).i32(0).s, MessageKind::Request, m));
    Bytes big;
    big.i32(0).i32(1).text("WriteExcelRange").i32(2000);
    for (int i = 0; i < 2000; ++i) big.i32(14).f64(i);
    ASSERT_TRUE(decode_message(big.s, MessageKind::Request, m));
    // The last argument is checked by value, so all 2000 were read in step and none was dropped at
    // the limit that holds for replies.
    EXPECT_EQ(m.args[1999].double_value, 1999.0);
}

TEST(RelayMessage, KeysCompareExactly)
{
    // Besides equal keys, the cases cover a difference in the last character, a key that is a
    // prefix of the other, and an empty key against a non-empty one.
    EXPECT_TRUE(relay_keys_equal("abc", "abc"));
    EXPECT_FALSE(relay_keys_equal("abc", "abd"));
    EXPECT_FALSE(relay_keys_equal("abc", "abcd"));
    EXPECT_FALSE(relay_keys_equal("", "a"));
}
