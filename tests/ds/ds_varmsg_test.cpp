/* The variable and keystore request reader and its limits: every
 * truncation of a valid request is read within its bytes and refused,
 * and the limits of both services at their edges. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "varmsg.h"

namespace {

// Builds requests byte by byte, has them read and then checked against a set of limits, and
// compares the resulting status. The first two numbers bound the payload of a set and of a delete
// and are themselves refused, while the name limit of 1024 is still accepted. The payload is
// counted from the command on, without the 8-byte handle.
const var_limits_t var_limits = { 2053, 1029, 1024, 0, false };
// Unlike variables, keys also have a value limit: 1 to 64 bytes pass, while an empty value or 65
// bytes gives status 3.
const var_limits_t key_limits = { 103, 38, 32, 64, true };

/* A request from the handle on: handle, cmd, then the texts, each with
 * its NUL. */
std::vector<uint8_t> request(uint32_t cmd, const std::vector<std::string> &texts)
{
    std::vector<uint8_t> m(8, 0x11);
    // Most significant byte first, at offsets 8 to 11; the name follows at 12.
    for (int s = 24; s >= 0; s -= 8)
        m.push_back((uint8_t)(cmd >> s));
    for (const std::string &t : texts) {
        m.insert(m.end(), t.begin(), t.end());
        m.push_back(0);
    }
    return m;
}

uint32_t status_of(const std::vector<uint8_t> &m, bool is_set, const var_limits_t &lim)
{
    /* A heap copy of exactly the message, so that a read past it shows. */
    std::vector<uint8_t> exact(m);
    var_req_t req;
    if (var_req_read(exact.data(), (uint32_t)exact.size(), &req) != 0)
        return 99;
    return var_req_check(&req, is_set, &lim);
}

TEST(VarMsg, EveryTruncationOfASetIsRefused)
{
    std::vector<uint8_t> full = request(0, {"auto-boot?", "true"});
    ASSERT_EQ(status_of(full, true, var_limits), 0u);
    for (size_t n = 0; n < full.size(); n++) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> cut(full.begin(), full.begin() + (long)n);
        uint32_t st = status_of(cut, true, var_limits);
        // The full request has 28 bytes. Below 12 the handle and command are incomplete and the
        // read fails; from 12 to 27 it can be read, but a text or its NUL is missing. Even at 23,
        // with the name whole, a set without a value gets the name status.
        EXPECT_EQ(st, n < 12 ? 99u : (uint32_t)VAR_STATUS_INVALID_NAME);
    }
}

TEST(VarMsg, NamesAndValuesPointIntoTheMessage)
{
    std::vector<uint8_t> m = request(1, {"boot-device"});
    var_req_t req;
    ASSERT_EQ(var_req_read(m.data(), (uint32_t)m.size(), &req), 0);
    EXPECT_EQ(req.cmd, 1u);
    EXPECT_EQ(req.plen, m.size() - 8);
    ASSERT_NE(req.name, nullptr);
    // name_len leaves out the NUL, and m must outlive req because the name is not copied.
    EXPECT_EQ(std::string(req.name, req.name_len), "boot-device");
    EXPECT_EQ(req.value, nullptr);
    EXPECT_EQ(var_req_check(&req, false, &var_limits), 0u);
}

// Lengths exclude the NULs; value_len is ignored for a delete.
struct limit_case {
    const char *what;
    bool keys;
    bool is_set;
    size_t name_len;
    size_t value_len;
    uint32_t status;
};

TEST(VarMsg, LimitsAtTheirEdges)
{
    // A set's payload is 4 + name + 1 + value + 1, so 1024 and 1022 give 2052. The payload limit
    // wins over the value limit: a 32-byte key name with a 65-byte value makes 103 and gives 2,
    // not 3. 65600 would shrink to 64 in 16 bits and wrongly fit.
    const limit_case cases[] = {
        { "variable name of 1024", false, true, 1024, 1, 0 },
        { "variable name of 1025", false, true, 1025, 1, 2 },
        { "variable payload of 2052", false, true, 1024, 1022, 0 },
        { "variable payload of 2053", false, true, 1024, 1023, 2 },
        { "variable payload of 65600", false, true, 1, 65593, 2 },
        { "empty variable value", false, true, 1, 0, 0 },
        { "variable delete of 1028", false, false, 1023, 0, 0 },
        { "variable delete of 1029", false, false, 1024, 0, 2 },
        { "key name of 32", true, true, 32, 1, 0 },
        { "key name of 33", true, true, 33, 1, 2 },
        { "key value of 64", true, true, 1, 64, 0 },
        { "key value of 65", true, true, 1, 65, 3 },
        { "empty key value", true, true, 1, 0, 3 },
        { "key payload of 103", true, true, 32, 65, 2 },
        { "key delete of 37", true, false, 32, 0, 0 },
        { "key delete of 38", true, false, 33, 0, 2 },
        { "empty key name", true, false, 0, 0, 2 },
    };
    for (const limit_case &c : cases) {
        SCOPED_TRACE(c.what);
        // A length of 0 still sends the NUL, so the name is present but empty.
        std::vector<std::string> texts = { std::string(c.name_len, 'n') };
        if (c.is_set)
            texts.push_back(std::string(c.value_len, 'v'));
        EXPECT_EQ(status_of(request(c.is_set ? 0 : 1, texts), c.is_set,
                            c.keys ? key_limits : var_limits),
                  c.status);
    }
}

} // namespace
