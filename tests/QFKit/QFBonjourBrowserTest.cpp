// Service browsing with a stand-in for the system's discovery facility: types, resolution and the target's answer.
#include "QFKit/QFBonjourBrowser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/SystemLog.h"

namespace {

// Feeds the browser from a fake backend that answers at once, inside the calls themselves, so that
// a single browserForService call runs through browsing, resolving and notifying the target. The
// two address helpers build raw socket addresses, with the port in network byte order, as the
// bytes a service carries. The backend is set on the class and not on a browser, so it must be in
// place before a browser is created and is removed after each test.
plat::Data ipv4(const char* address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address, &sa.sin_addr);
    auto* p = reinterpret_cast<const uint8_t*>(&sa);
    return plat::Data(p, p + sizeof sa);
}

plat::Data ipv6(const char* address, uint16_t port) {
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &sa.sin6_addr);
    auto* p = reinterpret_cast<const uint8_t*>(&sa);
    return plat::Data(p, p + sizeof sa);
}

/// Finds two services; resolves "printer" and fails to resolve "ghost".
class FakeDiscovery : public qf::ServiceBrowsingBackend {
public:
    bool browse(const std::string& type, const std::string& domain, Found found) override {
        // Records both arguments in one string, so the test can compare them in a single check.
        browsed = type + "|" + domain;
        found(std::make_shared<qf::NetService>(qf::NetService{"printer", type, "local.", {}}));
        found(std::make_shared<qf::NetService>(qf::NetService{"ghost", type, "local.", {}}));
        return true;
    }
    void resolve(std::shared_ptr<qf::NetService> service, Resolved resolved) override {
        if (service->name == "ghost") {
            // A failure is reported through the same callback, with a dictionary in place of the
            // empty optional that means success.
            resolved(service, plat::Dictionary{{"NSNetServicesErrorCode", -72007}});
            return;
        }
        // The middle entry is too short to be a socket address. It is left out of the answer, and
        // the entries around it keep their order.
        service->addresses = {ipv4("192.0.2.1", 631), plat::Data{1, 2, 3}, ipv6("::1", 631)};
        resolved(service, std::nullopt);
    }
    std::string browsed;
};

class QFBonjourBrowserTest : public ::testing::Test {
protected:
    void SetUp() override { plat::setSyslogEnabled(false); }
    void TearDown() override { QFBonjourBrowser::setBackend(nullptr); }
};

// A bare name is wrapped into a TCP service type, while a name that already is a type passes
// unchanged.
TEST_F(QFBonjourBrowserTest, ServiceTypes) {
    EXPECT_EQ(QFBonjourBrowser::serviceTypeFromServiceName("http"), "_http._tcp");
    EXPECT_EQ(QFBonjourBrowser::serviceTypeFromServiceName("_ipp._tcp"), "_ipp._tcp");
}

TEST_F(QFBonjourBrowserTest, ResolvedServicesReachTheTarget) {
    auto discovery = std::make_shared<FakeDiscovery>();
    QFBonjourBrowser::setBackend(discovery);
    std::vector<plat::Dictionary> answers;
    // Capturing must begin before the browser exists, because the fake reports the failed service
    // during its creation.
    testing::internal::CaptureStderr();
    auto browser =
        QFBonjourBrowser::browserForService("ipp", [&](const plat::Dictionary& d) { answers.push_back(d); });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(discovery->browsed, "_ipp._tcp|");
    // Two services were found but only the resolved one is announced to the target.
    ASSERT_EQ(answers.size(), 1u);
    // Addresses arrive as text with the port appended; the IPv6 one is put in brackets so its
    // colons stay apart from the port's.
    EXPECT_EQ(answers[0], (plat::Dictionary{{"ServiceName", "printer"},
                                            {"ServiceAddresses", plat::Array{"192.0.2.1:631", "[::1]:631"}}}));
    EXPECT_EQ(browser->services().size(), 2u);  // the unresolved one stays
    EXPECT_NE(log.find("could not resolve: ghost - "), std::string::npos) << log;
    EXPECT_EQ(browser->description(), "services: (\n    printer,\n    ghost\n)");
}

// A browser is still returned when no backend is set: it holds no services, does not call the
// target and leaves a log message.
TEST_F(QFBonjourBrowserTest, WithoutAFacilityNothingIsFound) {
    testing::internal::CaptureStderr();
    bool called = false;
    auto browser = QFBonjourBrowser::browserForService("http", [&](const plat::Dictionary&) { called = true; });
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(called);
    EXPECT_TRUE(browser->services().empty());
    EXPECT_NE(log.find("not available"), std::string::npos);
}

}  // namespace
