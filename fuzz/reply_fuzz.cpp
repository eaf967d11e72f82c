// Feeds arbitrary bytes to the reply reader, checked against a small model
// of its rules written here from scratch, and builds count replies from
// parts whose value is known, to check the count rule.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reply.h"

namespace {

struct modelreply {
    recgen::replyend end;
    std::string text;
};

// The bytes of t less a UTF-8 character left unfinished at its end: a lead
// byte followed by fewer continuation bytes than it announces.
std::string wholeatend(std::string t)
{
    size_t conts = 0;
    while (conts < t.size() && conts < 4 && (static_cast<unsigned char>(t[t.size() - 1 - conts]) >> 6) == 2)
        conts++;
    if (conts == t.size() || conts == 4) return t;
    auto lead = static_cast<unsigned char>(t[t.size() - 1 - conts]);
    size_t announced = lead >> 3 == 0x1e ? 4 : lead >> 4 == 0xe ? 3 : lead >> 5 == 0x6 ? 2 : 1;
    if (lead >= 0xf8) announced = 4;
    if (conts + 1 < announced) t.resize(t.size() - 1 - conts);
    return t;
}

// The replies in data: lines split at line feeds, carriage returns removed,
// at most 512 bytes kept and no character cut in two, a last line without
// its line feed still a reply.
std::vector<modelreply> modelreplies(const uint8_t *data, size_t size)
{
    std::vector<modelreply> all;
    size_t pos = 0;
    while (pos < size) {
        std::string line;
        while (pos < size && data[pos] != '\n') {
            if (data[pos] != '\r') line.push_back(static_cast<char>(data[pos]));
            pos++;
        }
        if (pos < size) pos++;  // the line feed
        if (line.size() > 512)
            all.push_back({recgen::replylong, wholeatend(line.substr(0, 512))});
        else
            all.push_back({recgen::replyok, line});
    }
    all.push_back({recgen::replyeof, ""});
    return all;
}

// The value of the decimal digits d modulo 2^32, found another way than the
// count rule's digit-by-digit loop: 10^32 is a multiple of 2^32, so only
// the last 32 digits count, and those are read as two library conversions.
uint32_t wrapped(const std::string &d)
{
    std::string last = d.size() > 32 ? d.substr(d.size() - 32) : d;
    size_t cut = last.size() > 19 ? last.size() - 19 : 0;
    uint64_t hi = cut > 0 ? std::strtoull(last.substr(0, cut).c_str(), nullptr, 10) : 0;
    uint64_t lo = last.size() > cut ? std::strtoull(last.substr(cut).c_str(), nullptr, 10) : 0;
    constexpr uint64_t e19 = 10000000000000000000u;
    return static_cast<uint32_t>(hi) * static_cast<uint32_t>(e19) + static_cast<uint32_t>(lo);
}

// Builds a count reply from its parts (white space, a sign, digits, a tail
// that does not start with a digit) and checks the parsed count against
// what those parts must give.
void checkcount(const uint8_t *data, size_t size)
{
    if (size < 2) return;
    static const char blanks[] = " \t\n\v\f\r";
    std::string ws;
    for (int k = 0; k < (data[0] & 3); k++) ws += blanks[(data[0] >> (2 + k)) % 6];
    int sign = (data[0] >> 5) % 3;  // none, '+', '-'
    size_t ndigits = std::min<size_t>(data[1] % 41, size - 2);
    std::string digits;
    for (size_t k = 0; k < ndigits; k++) digits += static_cast<char>('0' + data[2 + k] % 10);
    std::string tail(reinterpret_cast<const char *>(data + 2 + ndigits), size - 2 - ndigits);
    // The tail must end the number, or stand for none: no digit, sign or blank.
    if (!tail.empty() && tail[0] != '\0' && std::strchr("0123456789+- \t\n\v\f\r", tail[0]) != nullptr)
        tail[0] = 'x';

    std::string reply = ws + (sign == 1 ? "+" : sign == 2 ? "-" : "") + digits + tail;
    uint32_t v = wrapped(digits);
    if (sign == 2) v = 0 - v;
    if (recgen::parsecount(reply.c_str()) != static_cast<int32_t>(v)) abort();
    // A sign with nothing between it and a blank is no number at all.
    if (sign != 0 && recgen::parsecount((ws + (sign == 1 ? "+ " : "- ") + digits).c_str()) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> copy(data, data + size);
    copy.push_back('\0');  // fmemopen wants at least one byte
    FILE *in = fmemopen(copy.data(), size == 0 ? 1 : size, "r");
    if (in == nullptr) abort();
    if (size == 0) (void)getc(in);

    // Exactly the reply buffer's size, so the sanitizer sees any stray byte.
    auto buf = std::make_unique<char[]>(recgen::replymax + 1);
    for (const modelreply &want : modelreplies(data, size)) {
        size_t len = 12345;
        recgen::replyend end = recgen::getreply(in, buf.get(), &len);
        if (end != want.end || len != want.text.size() ||
            std::memcmp(buf.get(), want.text.data(), len) != 0 || buf[len] != '\0')
            abort();
    }
    (void)fclose(in);
    checkcount(data, size);
    return 0;
}
