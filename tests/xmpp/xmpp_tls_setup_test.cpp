// The TLS preparation against the daemon's certificate and key files in
// /var/opt/KVRNtgr (a private tmpfs: the test runs in the launcher). The
// steps run in order in one process, as the preparation keeps its state
// per process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ssl_connection.h"
#include "test_capture.h"

namespace {

const std::string cert = TGR_SSL_CERT_FILE;
const std::string key = TGR_SSL_KEY_FILE;

void make_key_pair()
{
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                      "-days 2 -subj /CN=tgrd -keyout " + key + " -out " + cert + " 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// The preparation's reports, in order, without their timestamps.
std::string run(int (*step)(void), int *rc)
{
    output_capture cap(STDERR_FILENO);
    *rc = step();
    std::string err = cap.finish();
    std::string out;
    size_t at = 0;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end - at);
        size_t w = line.find("warning: ");
        out += (w == std::string::npos ? line : line.substr(w)) + "\n";
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return out;
}

TEST(TlsSetup, StepsAndTheirReports)
{
    ASSERT_STREQ(getenv("TARN_IN_NAMESPACE"), "1") << "run through tests/launcher/ns_run.sh";
    unlink(cert.c_str());
    unlink(key.c_str());
    int rc = 0;

    ASSERT_EQ(load_SSL_lib(), 0);
    ASSERT_EQ(load_SSL_lib(), 0);

    SCOPED_TRACE("no certificate chain");
    EXPECT_EQ(run(tgrd_setup_SSL, &rc),
              "warning: Failed to load certificate chain from file\n"
              "warning: server CTX setup failed\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(server_ssl_ctx, nullptr);
    EXPECT_EQ(client_ssl_ctx, nullptr);

    make_key_pair();
    std::ofstream(key) << "not a key\n";
    SCOPED_TRACE("unusable key");
    EXPECT_EQ(run(tgrd_setup_SSL, &rc),
              "warning: Failed to add the first private key found in file\n"
              "warning: server CTX setup failed\n");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(client_ssl_ctx, nullptr);

    // The client's preparation never reads the key.
    unlink(key.c_str());
    SCOPED_TRACE("client preparation without a key");
    EXPECT_EQ(run(tgrd_setup_client_SSL, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(server_ssl_ctx, nullptr);
    EXPECT_NE(client_ssl_ctx, nullptr);

    make_key_pair();
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE("full preparation, round " + std::to_string(round));
        EXPECT_EQ(run(tgrd_setup_SSL, &rc), "");
        EXPECT_EQ(rc, 0);
        EXPECT_NE(server_ssl_ctx, nullptr);
        EXPECT_NE(client_ssl_ctx, nullptr);
    }
}

} // namespace
