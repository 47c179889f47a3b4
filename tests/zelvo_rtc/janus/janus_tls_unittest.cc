// TLS for real: Janus serves https and wss with a certificate of a CA made for the test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "tests/zelvo_rtc/janus/janus_session_helpers.h"
#include "tests/zelvo_rtc/janus/janus_test_util.h"
#include "zelvo_rtc/janus_client2.h"

namespace {

using janus_test::ClientEvents;
using janus_test::PumpUntil;

// The parameter picks the transport under test: true connects over wss, false over https.
class JanusTlsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!janus_test::JanusAvailable())
      GTEST_SKIP() << "janus is not installed";
    janus_test::UseCurrentThreadAsSignalThread();
    certs_.reset(new janus_test::TestCertificates());
    ASSERT_TRUE(certs_->ok());
    janus_test::RealJanusOptions options;
    options.tls = true;
    options.cert = certs_->cert();
    options.key = certs_->key();
    janus_.reset(new janus_test::RealJanus(options));
    ASSERT_TRUE(janus_->ok()) << janus_->log();
  }
  // The environment belongs to the whole process, so the variable is dropped here; otherwise later
  // tests would inherit a path into a folder that certs_ deletes.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }

  std::string url(const std::string& host) const {
    return GetParam() ? janus_->wss_url(host) : janus_->https_url(host);
  }
  // Connects a fresh client; returns the session id, or "" with the disconnect reason.
  std::string Connect(const std::string& target, int* reason) {
    zelvo_rtc::JanusClient2 client;
    ClientEvents events(&client);
    client.Connect(target);
    // Either signal ends the wait. If neither comes within 20 seconds, the id is empty and the
    // reason is -100, which matches none of the expected codes.
    PumpUntil([&] { return !events.connected.empty() || !events.disconnects.empty(); }, 20000);
    std::string id = events.connected.empty() ? "" : events.connected[0];
    *reason = events.disconnects.empty() ? -100 : events.disconnects[0];
    client.Clear();
    return id;
  }

  // Declared before janus_ and so destroyed after it: the gateway is stopped before the folder
  // with its certificate and key goes away.
  std::unique_ptr<janus_test::TestCertificates> certs_;
  std::unique_ptr<janus_test::RealJanus> janus_;
};

TEST_P(JanusTlsTest, TrustedCaConnectsAndBadCertificatesAreRefused) {
  int reason = 0;
  setenv("SSL_CERT_FILE", certs_->ca().c_str(), 1);
  EXPECT_FALSE(Connect(url("localhost"), &reason).empty()) << "trusted CA, matching name";

  // Name mismatch: the certificate names localhost only.
  EXPECT_TRUE(Connect(url("127.0.0.1"), &reason).empty());
  // A refused handshake is reported differently by transport: reason 0 for wss, RESP_NET_ERROR for
  // https.
  EXPECT_EQ(GetParam() ? 0 : zelvo_rtc::RESP_NET_ERROR, reason);

  // The test CA is not trusted by default.
  std::string empty = certs_->ca() + ".empty";
  // An empty bundle holds no CA at all, and the host is localhost again, so the missing CA is the
  // only thing that can cause this refusal.
  janus_test::WriteFile(empty, "");
  setenv("SSL_CERT_FILE", empty.c_str(), 1);
  EXPECT_TRUE(Connect(url("localhost"), &reason).empty());
  EXPECT_EQ(GetParam() ? 0 : zelvo_rtc::RESP_NET_ERROR, reason);
}

INSTANTIATE_TEST_SUITE_P(Transports, JanusTlsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Wss" : "Https";
                         });

}  // namespace
