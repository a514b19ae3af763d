// Encoding and decoding of the relay's messages, and the private folder and
// key that guard the relay's port.
#include "spreadsheet/link/relay_message.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jov::relay {

namespace {

// Writes the low byte first whatever the machine's own byte order, so 0x01020304 goes out as 04 03
// 02 01. get_u32 is the exact reverse, and the two must change together.
void put_u32(std::string& out, std::uint32_t v)
{
    char b[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                 static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
    out.append(b, 4);
}

// Low half first, which keeps the eight bytes in the same low-to-high order as put_u32; get_u64
// relies on this.
void put_u64(std::string& out, std::uint64_t v)
{
    put_u32(out, static_cast<std::uint32_t>(v & 0xffffffffu));
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t get_u32(const char* p)
{
    // Read as unsigned bytes: a plain char of 0x80 or more may be negative, and its sign bits
    // would then spill over the higher bytes when the parts are combined.
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(u[0]) | (static_cast<std::uint32_t>(u[1]) << 8) |
           (static_cast<std::uint32_t>(u[2]) << 16) | (static_cast<std::uint32_t>(u[3]) << 24);
}

std::uint64_t get_u64(const char* p)
{
    return static_cast<std::uint64_t>(get_u32(p)) | (static_cast<std::uint64_t>(get_u32(p + 4)) << 32);
}

std::int32_t get_i32(const char* p) { return static_cast<std::int32_t>(get_u32(p)); }

// Value bytes of a fixed-size code; -1 for a text, 0 for a code without one.
int fixed_value_size(std::int32_t type)
{
    switch (type) {
    case kArgError:
    case kArgEmpty:
    case kArgInt:
    case kArgInt2:
    case kArgFloat: return 4;
    case kArgDouble: return 8;
    case kArgByte: return 1;
    case kArgText: return -1;
    default: return 0;
    }
}

// Whether a type code may appear in this direction. An error value belongs to replies and an empty
// argument to requests; the other known codes go both ways, and an unknown code makes the decoder
// reject the whole message.
bool accepted(MessageKind kind, std::int32_t type)
{
    switch (type) {
    case kArgError: return kind == MessageKind::Reply;
    case kArgEmpty: return kind == MessageKind::Request;
    case kArgInt:
    case kArgInt2:
    case kArgFloat:
    case kArgDouble:
    case kArgByte:
    case kArgText: return true;
    default: return false;
    }
}

}  // namespace

// Each of these factories sets the type code together with the one field that encode_message and
// operator== read for that code. An empty argument has no such field.
RelayArg RelayArg::error(std::int32_t code) { RelayArg a; a.type = kArgError; a.int_value = code; return a; }
RelayArg RelayArg::empty() { RelayArg a; a.type = kArgEmpty; return a; }
RelayArg RelayArg::integer(std::int32_t v) { RelayArg a; a.type = kArgInt; a.int_value = v; return a; }
RelayArg RelayArg::integer2(std::int32_t v) { RelayArg a; a.type = kArgInt2; a.int_value = v; return a; }
RelayArg RelayArg::real32(float v) { RelayArg a; a.type = kArgFloat; a.float_value = v; return a; }
RelayArg RelayArg::real(double v) { RelayArg a; a.type = kArgDouble; a.double_value = v; return a; }
RelayArg RelayArg::byte(std::uint8_t v) { RelayArg a; a.type = kArgByte; a.byte_value = v; return a; }
RelayArg RelayArg::str(std::string_view v) { RelayArg a; a.type = kArgText; a.text.assign(v); return a; }

// Equality means the same type and the same bits in the field that type uses; the other fields are
// ignored. An integer and an integer2 holding the same number are therefore different.
bool RelayArg::operator==(const RelayArg& o) const
{
    if (type != o.type) return false;
    switch (type) {
    case kArgError:
    case kArgInt:
    case kArgInt2: return int_value == o.int_value;
    // Comparing bits rather than numbers makes a NaN equal to an identical NaN, while 0.0 and -0.0
    // differ, just as their encoded bytes do.
    case kArgFloat: return std::memcmp(&float_value, &o.float_value, sizeof float_value) == 0;
    case kArgDouble: return std::memcmp(&double_value, &o.double_value, sizeof double_value) == 0;
    case kArgByte: return byte_value == o.byte_value;
    case kArgText: return text == o.text;
    default: return true;
    }
}

RelayMessage make_request(std::string_view command, std::vector<RelayArg> args)
{
    RelayMessage m;
    m.command.assign(command);
    m.args = std::move(args);
    return m;
}

std::size_t encoded_size(const RelayMessage& message)
{
    // The 13 is two 4-byte words, the zero byte that ends the command and the 4-byte argument
    // count. A one-letter command with one integer argument takes 1 + 13 + 4 + 4 = 22 bytes.
    std::size_t n = message.command.size() + 13;
    for (const RelayArg& a : message.args) {
        int fixed = fixed_value_size(a.type);
        n += 4 + (fixed >= 0 ? static_cast<std::size_t>(fixed) : a.text.size() + 1);
    }
    return n;
}

// Builds the message in a local buffer and moves it to `out` at the end, so `out` is unchanged
// when false is returned. Which types suit a request or a reply, and how long names and texts may
// be, is checked by the decoder and not here.
bool encode_message(const RelayMessage& message, std::string& out)
{
    // The command is ended by a zero byte on the wire, so one inside it would cut it short and
    // shift everything after it. The decoder also refuses an empty name.
    if (message.command.empty() || message.command.find('\0') != std::string::npos) return false;
    if (message.args.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    std::string buf;
    buf.reserve(encoded_size(message));
    put_u32(buf, static_cast<std::uint32_t>(message.word1));
    put_u32(buf, static_cast<std::uint32_t>(message.word2));
    buf.append(message.command);
    buf.push_back('\0');
    put_u32(buf, static_cast<std::uint32_t>(message.args.size()));
    for (const RelayArg& a : message.args) {
        put_u32(buf, static_cast<std::uint32_t>(a.type));
        switch (a.type) {
        case kArgError:
        case kArgInt:
        case kArgInt2: put_u32(buf, static_cast<std::uint32_t>(a.int_value)); break;
        // An empty argument still carries four zero bytes, and the decoder rejects any other value
        // there.
        case kArgEmpty: put_u32(buf, 0); break;
        case kArgFloat: {
            std::uint32_t bits;
            std::memcpy(&bits, &a.float_value, 4);
            put_u32(buf, bits);
            break;
        }
        case kArgDouble: {
            std::uint64_t bits;
            std::memcpy(&bits, &a.double_value, 8);
            put_u64(buf, bits);
            break;
        }
        case kArgByte: buf.push_back(static_cast<char>(a.byte_value)); break;
        case kArgText:
            // A zero byte inside a text would end it early for the reader, and the rest would be
            // taken for the next argument.
            if (a.text.find('\0') != std::string::npos) return false;
            buf.append(a.text);
            buf.push_back('\0');
            break;
        default: return false;
        }
    }
    out = std::move(buf);
    return true;
}

MessageDecoder::MessageDecoder(MessageKind kind) : kind_(kind) {}

// Makes the decoder ready for a new message. The kind and the size limit are not touched, so they
// stay in force for the next one.
void MessageDecoder::reset()
{
    status_ = DecodeStatus::NeedMore;
    have_header_ = false;
    expected_ = 0;
    taken_ = 0;
    pending_.clear();
    message_ = RelayMessage{};
}

// Hands over the decoded message and resets the decoder; meant to be called once feed has returned
// Complete. Without the reset, feed would keep returning the old status and accept no more bytes.
RelayMessage MessageDecoder::take()
{
    RelayMessage m = std::move(message_);
    reset();
    return m;
}

// Adds a piece of input and decodes as far as it reaches. `consumed` tells how many bytes of this
// piece were used: after Complete, the rest of the piece belongs to whatever follows the message
// and the caller must keep it. After Complete or Invalid, further calls consume nothing until
// reset or take.
DecodeStatus MessageDecoder::feed(const char* data, std::size_t size, std::size_t& consumed)
{
    consumed = 0;
    if (status_ != DecodeStatus::NeedMore) return status_;
    // Under a limit, one byte past it is enough to show that a message is too long.
    std::size_t take = size;
    // With a limit of 100 and 90 bytes already taken, a piece of 50 is cut to 11. Either the
    // message ends within the first 10 of them, or the total reaches 101 and it is rejected.
    if (limit_ != 0 && size > limit_ - taken_) take = limit_ - taken_ + 1;
    // Whatever is pending belongs to the element being decoded, so every byte
    // left over at the end of a complete message came from this feed.
    pending_.append(data, take);
    status_ = step();
    if (status_ == DecodeStatus::Complete) {
        // What step left in pending_ lies past the end of the message. If 30 bytes were added and
        // 12 remain, the message used 18 of this piece.
        consumed = take - pending_.size();
        pending_.clear();
        // The one extra byte let in above may be the very byte that completes the message, which
        // is then still too long.
        if (limit_ != 0 && taken_ + consumed > limit_) {
            status_ = DecodeStatus::Invalid;
            consumed = take;
        }
        return status_;
    }
    consumed = take;
    taken_ += take;
    if (status_ == DecodeStatus::NeedMore && limit_ != 0 && taken_ > limit_) status_ = DecodeStatus::Invalid;
    if (status_ == DecodeStatus::Invalid) pending_.clear();
    return status_;
}

// Decodes as many elements as the pending bytes hold. Decoded bytes are cut
// from the front; an element split across pieces waits whole in pending_.
DecodeStatus MessageDecoder::step()
{
    std::size_t pos = 0;
    const char* p = pending_.data();
    const std::size_t n = pending_.size();
    DecodeStatus result = DecodeStatus::NeedMore;
    // The header is taken whole or not at all. Each NeedMore return here leaves pending_ as it
    // was, so the next call parses the header again from its first byte.
    if (!have_header_) {
        if (n < 8) return DecodeStatus::NeedMore;
        std::size_t name_end = 8;
        // The scan covers the two words, the longest allowed name and its zero byte. Reaching that
        // full span without a zero byte means the name is too long; stopping earlier just means
        // more bytes are needed.
        const std::size_t name_limit = std::min(n, 8 + kMaxCommandName + 1);
        while (name_end < name_limit && p[name_end] != '\0') ++name_end;
        if (name_end == name_limit) {
            return name_limit == 8 + kMaxCommandName + 1 ? DecodeStatus::Invalid : DecodeStatus::NeedMore;
        }
        if (name_end == 8) return DecodeStatus::Invalid;  // an empty command name
        if (n < name_end + 1 + 4) return DecodeStatus::NeedMore;
        const std::int32_t count = get_i32(p + name_end + 1);
        const std::int32_t limit = kind_ == MessageKind::Reply ? kMaxReplyArgs : kMaxRequestArgs;
        // The count is read as signed, so a negative one must be refused before it is converted to
        // an unsigned size below.
        if (count < 0 || count > limit) return DecodeStatus::Invalid;
        message_.word1 = get_i32(p);
        message_.word2 = get_i32(p + 4);
        message_.command.assign(p + 8, name_end - 8);
        message_.args.clear();
        // The count comes from the other side, so the memory set aside in advance is capped; the
        // list grows beyond that as arguments really arrive.
        message_.args.reserve(static_cast<std::size_t>(std::min(count, kMaxReplyArgs)));
        expected_ = count;
        have_header_ = true;
        // For a three-letter command the zero byte is at 11 and the count at 12 to 15, so the
        // arguments start at 16.
        pos = name_end + 1 + 4;
    }
    while (static_cast<std::int32_t>(message_.args.size()) < expected_) {
        // `pos` never passes `n`, so this unsigned subtraction cannot wrap; the same check makes
        // the `n - pos - 4` below valid.
        if (n - pos < 4) break;
        const std::int32_t type = get_i32(p + pos);
        if (!accepted(kind_, type)) return DecodeStatus::Invalid;
        RelayArg arg;
        arg.type = type;
        const int fixed = fixed_value_size(type);
        // An accepted type has a size of 1, 4 or 8, or -1 for a text, so the else branch deals
        // with texts alone.
        if (fixed > 0) {
            if (n - pos - 4 < static_cast<std::size_t>(fixed)) break;
            const char* v = p + pos + 4;
            switch (type) {
            case kArgError:
            case kArgInt:
            case kArgInt2: arg.int_value = get_i32(v); break;
            case kArgEmpty:
                if (get_u32(v) != 0) return DecodeStatus::Invalid;
                break;
            case kArgFloat: {
                std::uint32_t bits = get_u32(v);
                std::memcpy(&arg.float_value, &bits, 4);
                break;
            }
            case kArgDouble: {
                std::uint64_t bits = get_u64(v);
                std::memcpy(&arg.double_value, &bits, 8);
                break;
            }
            case kArgByte: arg.byte_value = static_cast<std::uint8_t>(v[0]); break;
            default: return DecodeStatus::Invalid;
            }
            pos += 4 + static_cast<std::size_t>(fixed);
        } else {
            const char* start = p + pos + 4;
            const std::size_t avail = n - pos - 4;
            const void* nul = std::memchr(start, '\0', avail);
            if (!nul) {
                // With more than kMaxText bytes and no zero byte, no later input can make the text
                // valid. Giving up here also stops pending_ from growing without end.
                if (avail > kMaxText) return DecodeStatus::Invalid;
                break;
            }
            const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(nul) - start);
            if (len > kMaxText) return DecodeStatus::Invalid;
            arg.text.assign(start, len);
            pos += 4 + len + 1;
        }
        message_.args.push_back(std::move(arg));
    }
    // A message without arguments is complete as soon as its header is. Otherwise the arguments
    // decoded so far stay in message_, and just the bytes of the unfinished one remain in
    // pending_.
    if (static_cast<std::int32_t>(message_.args.size()) == expected_) result = DecodeStatus::Complete;
    pending_.erase(0, pos);
    return result;
}

// Decodes a buffer that must hold exactly one message: a cut-off message or bytes left after it
// give false, and `out` is then unchanged.
bool decode_message(std::string_view bytes, MessageKind kind, RelayMessage& out)
{
    MessageDecoder d(kind);
    std::size_t consumed = 0;
    if (d.feed(bytes.data(), bytes.size(), consumed) != DecodeStatus::Complete) return false;
    if (consumed != bytes.size()) return false;
    out = d.take();
    return true;
}

std::string relay_private_dir(std::string* error)
{
    std::string dir;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is ignored, because the folder would then depend on the current directory.
    if (runtime && *runtime == '/') {
        dir = std::string(runtime) + "/jov";
    } else {
        dir = "/tmp/jov-" + std::to_string(::getuid());
    }
    // A folder that already exists is accepted at this point because the checks below apply to it
    // as well as to a new one.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create " + dir + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test. The mask refuses any right for group or others: mode 0700 passes, 0750 does not.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        if (error) *error = dir + " is not a folder only this user can enter";
        return {};
    }
    return dir;
}

std::string relay_default_socket_path(const std::string& dir) { return dir + "/relay.sock"; }
std::string relay_key_path(const std::string& dir) { return dir + "/relay.key"; }

// Returns the key as text, or an empty string with `error` set. A missing file is created first;
// any other failure to open is reported and nothing is created.
std::string load_or_create_relay_key(const std::string& path, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::string();
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        unsigned char raw[16];
        int rnd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (rnd < 0) return fail("cannot read /dev/urandom");
        ssize_t got = ::read(rnd, raw, sizeof raw);
        ::close(rnd);
        if (got != static_cast<ssize_t>(sizeof raw)) return fail("cannot read /dev/urandom");
        static const char* hex = "0123456789abcdef";
        std::string key;
        // Two digits per byte, high half first: 0x3f becomes "3f". Sixteen bytes give 32 digits,
        // the shortest key that parse_relay_key's messages allow.
        for (unsigned char c : raw) {
            key.push_back(hex[c >> 4]);
            key.push_back(hex[c & 15]);
        }
        // Written under a temporary name and linked in place, so a reader
        // never sees half a key and two creators agree on one.
        std::string tmp = path + ".tmp" + std::to_string(::getpid());
        int w = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (w < 0) return fail("cannot create " + tmp + ": " + std::strerror(errno));
        bool ok = ::write(w, key.data(), key.size()) == static_cast<ssize_t>(key.size());
        // close comes first in the condition so that the file is closed even when the write
        // failed.
        ok = ::close(w) == 0 && ok;
        // link, unlike rename, does not replace an existing file. EEXIST means another creator was
        // first, and its key is the one to use.
        if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
        ::unlink(tmp.c_str());
        if (!ok) return fail("cannot write " + path);
        // The key is read back from the final path instead of being returned from memory, since
        // the file there may be the other creator's.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    // The checks are made on the open descriptor, so they concern the very file that is read next,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return fail(path + " is readable by other users");
    }
    // A file longer than a key and its line end is not a key file; it is not read further.
    char buf[kMaxKeyDigits + 3];
    std::size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        // The buffer has room for the longest key, a two-byte line end and one byte more. Filled
        // completely, it holds over the maximum even after the line end is removed, so
        // parse_relay_key refuses it.
        if (got == sizeof buf) break;
    }
    ::close(fd);
    std::string why;
    std::string key = parse_relay_key(std::string_view(buf, got), &why);
    if (key.empty()) return fail(path + " " + why);
    return key;
}

// Removes at most one line end, "\r\n" or "\n", and then accepts hex digits alone. The digits are
// returned as written, without changing their case.
std::string parse_relay_key(std::string_view bytes, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error) *error = why;
        return std::string();
    };
    if (bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n") bytes.remove_suffix(2);
    else if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
    if (bytes.empty()) return fail("holds no key");
    if (bytes.size() < kMinKeyDigits || bytes.size() > kMaxKeyDigits)
        return fail("does not hold a key of 32 to 128 hex digits");
    for (char c : bytes)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return fail("does not hold a key of 32 to 128 hex digits");
    return std::string(bytes);
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not show where two keys of equal length differ. The comparison is by byte: "AB" and "ab" are
// unequal.
bool relay_keys_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace jov::relay
