// The zovra-console program as a service runs it: HTTPS with the configured certificate and key
// (Secure session cookies, plain HTTP on the TLS port refused, bad files named at start), and what
// systemd hears (ready once the API listens, the watchdog fed, stopping at the end).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "console/Credentials.h"
#include "console/HttpClient.h"
#include "console/Store.h"
#include "gateway/BrokerProcess.h"
#include "platform/ChildProcess.h"
#include "support/NotifySocket.h"
#include "support/TestCertificates.h"

namespace {

using testsupport::HttpClient;
using testsupport::HttpResult;

class ConsoleProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gateway::BrokerProcess::Available()) GTEST_SKIP() << "mosquitto is not installed";
        std::string error;
        ASSERT_TRUE(broker.Start({}, &error)) << error;
        folder = std::filesystem::temp_directory_path() / ("zovra-console-process-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder / "state");
    }
    void TearDown() override {
        console.Stop(5000);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    bool MakeCertificates() {
        return testsupport::MakeCa(folder, "test-ca") && testsupport::MakeCertificate(folder, "test-ca", "console", "127.0.0.1") &&
               testsupport::MakeCertificate(folder, "test-ca", "other", "127.0.0.1");
    }
    std::string Path(const std::string& name) const { return (folder / name).string(); }
    // A configuration with the given [http] tls line (none when empty).
    std::string WriteConfig(const std::string& name, const std::string& tls) {
        const std::string path = Path(name);
        std::ofstream(path) << "[console]\nstate_dir = \"" << Path("state") << "\"\n[broker]\nport = " << broker.Port()
                            << "\nclient_id = \"process-test\"\n[http]\nlisten = \"127.0.0.1:0\"\n"
                            << (tls.empty() ? "" : "tls = " + tls + "\n");
        return path;
    }
    bool Start(const std::string& config, const std::string& log) {
        logName = log;
        return console.Start({ZOVRA_CONSOLE_PATH, config}, Path(log));
    }
    std::string Log() const {
        std::ifstream file(folder / logName);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The API's port from the start line, 0 when the console has not said it within timeoutMs.
    int ApiPort(int timeoutMs) {
        for (int waited = 0;; waited += 50) {
            const std::string text = Log();
            const size_t at = text.find("API on ");
            if (at != std::string::npos) {
                const size_t colon = text.find(':', text.find("://", at) + 3);
                return std::atoi(text.c_str() + colon + 1);
            }
            if (waited >= timeoutMs || !console.Running()) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    bool Ends(int timeoutMs) {
        for (int waited = 0; waited < timeoutMs && console.Running(); waited += 50) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return !console.Running();
    }

    gateway::BrokerProcess broker;
    zovra::platform::ChildProcess console;
    std::filesystem::path folder;
    std::string logName;
};

TEST_F(ConsoleProcessTest, ServesHttpsWithSecureCookiesAndRefusesPlainHttp) {
    ASSERT_TRUE(MakeCertificates());
    {
        std::string error;
        console::SqlError sqlError;
        console::StoreConfig store;
        auto opened = console::Store::Open(store, Path("state"), &error);
        ASSERT_TRUE(opened) << error;
        ASSERT_TRUE(opened->PutUser({"olga", "operator", console::HashPassword("olga-secret"), 0}, &sqlError));
    }
    ASSERT_TRUE(Start(WriteConfig("tls.toml", "{ cert = \"" + Path("console.pem") + "\", key = \"" + Path("console.key") + "\" }"),
                      "tls.log"));
    const int port = ApiPort(15000);
    ASSERT_GT(port, 0) << Log();
    EXPECT_NE(Log().find("API on https://"), std::string::npos);
    const std::string base = "https://127.0.0.1:" + std::to_string(port);

    HttpClient https(base, Path("test-ca.pem"));
    EXPECT_EQ(https.Get("/health").status, 200);
    HttpResult login;
    ASSERT_TRUE(https.Login("olga", "olga-secret", &login)) << login.status << " " << login.body;
    const std::string cookie = login.Header("set-cookie");
    for (const char* attribute : {"; Secure", "; HttpOnly", "; SameSite=Strict"}) {
        EXPECT_NE(cookie.find(attribute), std::string::npos) << attribute << " missing from: " << cookie;
    }
    EXPECT_EQ(https.Get("/api/cameras").status, 200);
    const HttpResult metrics = https.Get("/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find("zovra_console_events_stored_total"), std::string::npos);

    // Plain HTTP on the TLS port gets no HTTP answer; nor does a client that does not trust the
    // test CA (the system's CAs), or one that trusts only the other certificate. The console goes
    // on serving.
    EXPECT_EQ(HttpClient("http://127.0.0.1:" + std::to_string(port), "").Get("/health").status, 0);
    EXPECT_EQ(HttpClient(base, "").Get("/health").status, 0);
    EXPECT_EQ(HttpClient(base, Path("other.pem")).Get("/health").status, 0);
    EXPECT_EQ(https.Get("/health").status, 200);
    EXPECT_TRUE(console.Running());
}

TEST_F(ConsoleProcessTest, BadCertificateOrKeyFilesStopTheStartNamingTheFile) {
    ASSERT_TRUE(MakeCertificates());
    std::ofstream(Path("garbage.key")) << "not a key\n";
    ASSERT_TRUE(testsupport::OpenSsl(folder, {"pkey", "-in", Path("console.key"), "-aes256", "-passout", "pass:secret",
                                              "-out", Path("locked.key")}));
    auto tls = [&](const std::string& cert, const std::string& key) {
        return "{ cert = \"" + Path(cert) + "\", key = \"" + Path(key) + "\" }";
    };
    struct Case {
        const char* what;
        std::string tls;
        std::string message;
    } cases[] = {
        {"a missing key file", tls("console.pem", "absent.key"), "http.tls.key: cannot read " + Path("absent.key")},
        {"a key file that holds no key", tls("console.pem", "garbage.key"), "cannot use the key " + Path("garbage.key")},
        {"a key behind a passphrase (no prompt)", tls("console.pem", "locked.key"), "cannot use the key " + Path("locked.key")},
        {"the key of another certificate", tls("console.pem", "other.key"),
         "the key " + Path("other.key") + " does not belong to the certificate " + Path("console.pem")},
        {"a certificate file that holds no certificate", tls("garbage.key", "console.key"),
         "cannot use the certificate " + Path("garbage.key")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Start(WriteConfig("bad.toml", c.tls), "bad-" + std::to_string(++n) + ".log"));
        EXPECT_TRUE(Ends(15000));
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        EXPECT_EQ(Log().find("API on"), std::string::npos) << Log();
        console.Stop(1000);
    }
}

TEST_F(ConsoleProcessTest, SystemdHearsReadinessTheWatchdogAndStopping) {
    testsupport::NotifySocket systemd(Path("notify"));
    ASSERT_TRUE(systemd.Bound());
    setenv("NOTIFY_SOCKET", systemd.Path().c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    const bool started = Start(WriteConfig("plain.toml", ""), "notify.log");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    ASSERT_TRUE(started);
    ASSERT_TRUE(systemd.Listen("READY=1", 15000)) << systemd.Heard() << Log();
    // Ready means the API answers already.
    const int port = ApiPort(0);
    ASSERT_GT(port, 0) << Log();
    EXPECT_EQ(HttpClient(port).Get("/health").status, 200);
    EXPECT_NE(systemd.Heard().find("STATUS=API on port " + std::to_string(port)), std::string::npos) << systemd.Heard();
    systemd.Clear();
    EXPECT_TRUE(systemd.Listen("WATCHDOG=1", 3000)) << systemd.Heard();
    console.Stop(5000);
    EXPECT_TRUE(systemd.Listen("STOPPING=1", 2000)) << systemd.Heard();
}

}  // namespace
