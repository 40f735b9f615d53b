// sanitizers: address
#include "engine/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plumeo {
namespace {

// The last case is the one outside plain letters and digits: bytes FB FF BF split into the six-bit
// values 62, 63, 62, 63, so both symbols at the end of the alphabet, + and /, appear in "+/+/".
TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"}};
    for (const auto& [in, want] : cases) {
        EXPECT_EQ(encodeBase64(Bytes(in.begin(), in.end())), want);
        EXPECT_EQ(dataUrl("image/png", Bytes(in.begin(), in.end())), "data:image/png;base64," + want);
    }
}

// Line breaks between groups are skipped. Refused are a group short of its padding ("Zg="),
// padding inside a group, a group made of padding alone, and the '-' of the URL-safe alphabet.
TEST(Base64, DecodesOnlyPaddedStandardText) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    } cases[] = {
        {"", ""},           {"Zm9v", "foo"},       {"Zm8=", "fo"},        {"Zg==", "f"},
        {"Zm9v\r\nYmFy", "foobar"}, {"Zg=", std::nullopt}, {"Z=9v", std::nullopt}, {"Zm9v====", std::nullopt},
        {"Zm9-", std::nullopt}, {"+/+/", "\xfb\xff\xbf"},
    };
    for (const Case& c : cases) {
        const auto got = decodeBase64(c.in);
        // Stops here on a mismatch, so *c.out below is read only when it holds a value.
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.in;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.out) << c.in;
        }
    }
}

TEST(Base64, RoundTripsAcrossTheEncodersBlockSize) {
    // The encoder works a few megabytes at a time: sizes on and around its
    // 3 MiB block, each remainder of three.
    constexpr std::size_t kBlock = 3 << 20;
    for (std::size_t size : {kBlock - 1, kBlock, kBlock + 1, kBlock + 2, 2 * kBlock + 4}) {
        Bytes data(size);
        // The low byte of i * 131 repeats every 256 bytes; the XOR with i >> 9 changes the pattern
        // from one 512-byte stretch to the next.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        const std::string text = encodeBase64(data);
        // Padding rounds up to whole groups: kBlock gives 4194304 characters, kBlock + 1 gives
        // 4194308.
        ASSERT_EQ(text.size(), 4 * ((size + 2) / 3)) << size;
        const auto back = decodeBase64(text);
        ASSERT_TRUE(back) << size;
        EXPECT_TRUE(*back == data) << size;
    }
}

}  // namespace
}  // namespace plumeo
