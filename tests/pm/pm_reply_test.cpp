// tgrpower's reading of a reply payload: every truncation of a valid reply,
// and a text length beyond the payload, is refused before any byte past
// the payload is read.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>
#include <vector>

#include "test_capture.h"
#include "tgrpower.h"

namespace {

// rp_len, rp_reqid, length, condition_code 5, text_length 6, "power\0"
const unsigned char valid_reply[] = {
    0, 0, 0, 18, 0, 0, 0, 1, 0, 0, 0, 18, 0, 0, 0, 5, 0, 0, 0, 6, 'p', 'o', 'w', 'e', 'r', 0,
};

TEST(PmReply, ValidReplyPrintsItsTextAndGivesItsCode)
{
    output_capture cap(STDOUT_FILENO);
    EXPECT_EQ(tgrpwr_handle_cli_response(valid_reply, sizeof valid_reply), 5u);
    EXPECT_EQ(cap.finish(), "power");
}

TEST(PmReply, EveryTruncationIsAnInvalidResponse)
{
    for (size_t len = 0; len < sizeof valid_reply; len++) {
        SCOPED_TRACE(len);
        // A copy of exactly len bytes, so that AddressSanitizer sees any read
        // past it.
        std::vector<unsigned char> cut(valid_reply, valid_reply + len);
        EXPECT_EXIT(tgrpwr_handle_cli_response(cut.data(), uint32_t(len)),
                    testing::ExitedWithCode(1), "Invalid response from the tgrpower server");
    }
}

TEST(PmReply, TextLengthFlipsBeyondThePayloadAreInvalid)
{
    for (int bit = 0; bit < 32; bit++) {
        std::vector<unsigned char> r(valid_reply, valid_reply + sizeof valid_reply);
        uint32_t tlen = 6u ^ (1u << bit);
        r[16] = static_cast<unsigned char>(tlen >> 24);
        r[17] = static_cast<unsigned char>(tlen >> 16);
        r[18] = static_cast<unsigned char>(tlen >> 8);
        r[19] = static_cast<unsigned char>(tlen);
        SCOPED_TRACE(tlen);
        if (tlen <= 6) {
            output_capture cap(STDOUT_FILENO);
            EXPECT_EQ(tgrpwr_handle_cli_response(r.data(), uint32_t(r.size())), 5u);
            EXPECT_EQ(cap.finish(), std::string("power", tlen < 5 ? tlen : 5));
        } else {
            EXPECT_EXIT(tgrpwr_handle_cli_response(r.data(), uint32_t(r.size())),
                        testing::ExitedWithCode(1), "Invalid response");
        }
    }
}

} // namespace
