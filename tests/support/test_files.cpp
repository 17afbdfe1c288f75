/*
 * Reads and writes whole files in binary mode, compares text with stored fixtures, and manages
 * temporary directories. temp_dir makes its directory on construction and hands it to remove_tree
 * on destruction.
 */
#include "test_files.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string source_path(const std::string &rel)
{
    return std::string(TARN_SOURCE_DIR) + "/" + rel;
}

void expect_file_text(const std::string &path, const std::string &text)
{
    if (getenv("TARN_REGENERATE_FIXTURES") != nullptr) {
        write_file(path, text);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(in) << "missing fixture " << path;
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "fixture " << path;
}

static int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    // A nonzero result would stop the walk, so an entry that cannot be removed does not keep the
    // rest.
    return 0;
}

void remove_tree(const std::string &path)
{
    if (path.rfind("/tmp/", 0) != 0 || path.find("/../") != std::string::npos)
        return;
    // FTW_DEPTH visits the content before its directory, which must be empty when remove reaches
    // it.
    nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

temp_dir::temp_dir(const std::string &prefix)
{
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr)
        path_ = buf.data();
}

temp_dir::~temp_dir()
{
    if (!path_.empty())
        remove_tree(path_);
}
