// sanitizers: address
#include "engine/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace plumeo {
namespace {

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\r\n\v\f", ""},
        {"  fotos  ", "fotos"},
        {"\xC2\xA0" "fotos\xC2\xA0", "fotos"},                    // no-break space
        {"\xE3\x80\x80" "fotos\xE2\x80\xAF", "fotos"},            // ideographic, narrow no-break
        {"\xC2\x85\xE2\x80\x8A" "a b\xE2\x80\xA8", "a b"},        // NEL, hair space, line separator
        {" a\xC2\xA0\xC2\xA0" "b ", "a\xC2\xA0\xC2\xA0" "b"},     // inner spaces stay
        {"\xE2\x80\x8B" "a\xE2\x80\x8B", "\xE2\x80\x8B" "a\xE2\x80\x8B"},  // zero-width space is no white space
        {" \xA0" "a ", "\xA0" "a"},                               // a stray byte is no space
        {" a\xC2", "a\xC2"},                                      // nor a cut sequence
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << in;
}

}  // namespace
}  // namespace plumeo
