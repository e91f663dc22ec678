// The PACS named as AE@HOST:PORT: what is taken, and what is refused with a
// message that names the fault.
#include "net/pacs_target.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::net {
namespace {

TEST(PacsTarget, ReadsTitleHostAndPort) {
    struct Case {
        const char* text;
        const char* ae;
        const char* host;
        uint16_t port;
        const char* again;  // as TargetText gives it back
    };
    // The rows sit on the limits: ports 1 and 65535, a title of exactly 16 characters, a title
    // with a space inside. The last one has a bare IPv6 address: the port is what follows the last
    // colon, so "::1:104" gives host "::1" and port 104, and TargetText puts the brackets in.
    const Case cases[] = {
        {"ORTHANC@127.0.0.1:4242", "ORTHANC", "127.0.0.1", 4242, "ORTHANC@127.0.0.1:4242"},
        {"PACS@pacs.example.org:104", "PACS", "pacs.example.org", 104, "PACS@pacs.example.org:104"},
        {"A@h:1", "A", "h", 1, "A@h:1"},
        {"A@h:65535", "A", "h", 65535, "A@h:65535"},
        {"SIXTEEN_CHARS_AE@h:11112", "SIXTEEN_CHARS_AE", "h", 11112, "SIXTEEN_CHARS_AE@h:11112"},
        {"MY PACS@h:104", "MY PACS", "h", 104, "MY PACS@h:104"},
        {"V6@[::1]:104", "V6", "::1", 104, "V6@[::1]:104"},
        {"V6@::1:104", "V6", "::1", 104, "V6@[::1]:104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PacsTarget target = ParsePacsTarget(c.text);
        EXPECT_EQ(target.ae_title, c.ae);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(TargetText(target), c.again);
    }
}

TEST(PacsTarget, RefusesWhatIsNotATargetNamingTheFault) {
    // Each message is a fragment that the error text must contain. Values just past the limits
    // stand beside ones that a plain conversion could let through: 65536 cut to 16 bits is 0, -1
    // would become 65535, and many number parsers accept a leading sign or space. The 17-character
    // title is one over the limit.
    const std::pair<const char*, const char*> cases[] = {
        {"", "is not AE@HOST:PORT"},
        {"ORTHANC", "is not AE@HOST:PORT"},
        {"ORTHANC@127.0.0.1", "is not AE@HOST:PORT"},
        {"127.0.0.1:4242", "is not AE@HOST:PORT"},
        {"ORTHANC:4242@host", "is not AE@HOST:PORT"},
        {"@h:104", "the called AE title is empty"},
        {"SEVENTEEN_CHARS_A@h:104", "is longer than 16 characters"},
        {"A\\B@h:104", "holds a character other than printable ASCII"},
        {"A\tB@h:104", "holds a character other than printable ASCII"},
        {"   @h:104", "is only spaces"},
        {"A@:104", "names no host"},
        {"A@[]:104", "names no host"},
        {"A@h/x:104", "is not a host name or address"},
        {"A@h:0", "the port '0' is not a number from 1 to 65535"},
        {"A@h:65536", "the port '65536'"},
        {"A@h:99999999999", "the port '99999999999'"},
        {"A@h:-1", "the port '-1'"},
        {"A@h:+104", "the port '+104'"},
        {"A@h: 104", "the port ' 104'"},
        {"A@h:", "the port ''"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            ParsePacsTarget(text);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << "taken";
        } catch (const TargetError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
            // The refusal has to stay on one line for each of these inputs.
            EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace qv::net
