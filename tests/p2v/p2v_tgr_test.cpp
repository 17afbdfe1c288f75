#include <gtest/gtest.h>

#include <string>

#include "tgr.h"

namespace {

TEST(DomainName, Rules)
{
	struct {
		std::string name;
		int valid;
	} cases[] = {
		{std::string(256, 'a'), 1},
		{std::string(257, 'a'), 0},
		{"g", 1},
		{"9lives", 1},
		{"web(1)", 1},
		{"a-_+#.:;~()z", 1},
		{"", 0},
		{"-lead", 0},
		{"_lead", 0},
		{"(x)", 0},
		{"has space", 0},
		{"semi;colon/slash", 0},
		{"caf\xc3\xa9", 0},
		{"\xc3\xa9t\xc3\xa9", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(is_valid_domain_name(c.name.c_str()), c.valid);
	}
	EXPECT_EQ(is_valid_domain_name(nullptr), 0);
}

} // namespace
