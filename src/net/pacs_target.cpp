/*
 * Turns AE@HOST:PORT into a PacsTarget and back. ParsePacsTarget splits the text, then checks
 * title, host and port in that order, so the first fault found is the one thrown as TargetError.
 * CheckAeTitle takes the title's role as a parameter, so it can check other titles as well.
 * TargetText puts back the brackets that parsing takes off an IPv6 host.
 */
#include "net/pacs_target.h"

#include <algorithm>

namespace qv::net {
namespace {

constexpr size_t kLargestAeTitle = 16;

std::string Quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// A decimal port from 1 to 65535, digits only.
std::optional<uint16_t> PortNumber(std::string_view text) {
    // Five digits give at most 99999, well within uint32_t, so 65536 reaches the range test below
    // as itself and is refused there instead of wrapping to 0.
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

// The colon and percent sign admit IPv6 addresses with a zone, as fe80::1%eth0. Brackets are not
// in the set, so an unpaired one is refused.
bool IsHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':' || c == '%';
}

}  // namespace

void CheckAeTitle(std::string_view text, std::string_view what) {
    const std::string name(what);
    if (text.empty()) throw TargetError(name + " is empty");
    if (text.size() > kLargestAeTitle)
        throw TargetError(name + " " + Quoted(text) + " is longer than 16 characters");
    // Bytes above 127 fail on either kind of char: negative ones fall below the space, unsigned
    // ones lie above '~'.
    const bool printable =
        std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~' && c != '\\'; });
    if (!printable)
        throw TargetError(name + " " + Quoted(text) + " holds a character other than printable ASCII");
    if (text.find_first_not_of(' ') == std::string_view::npos) throw TargetError(name + " is only spaces");
}

PacsTarget ParsePacsTarget(std::string_view text) {
    const std::string form = " (AE@HOST:PORT, as ORTHANC@127.0.0.1:4242)";
    const size_t at = text.find('@');
    // The last colon starts the port, since an IPv6 host has colons of its own: PACS@[::1]:104
    // splits into PACS, [::1] and 104.
    const size_t colon = text.rfind(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at)
        throw TargetError("the PACS " + Quoted(text) + " is not AE@HOST:PORT" + form);
    PacsTarget target;
    target.ae_title = std::string(text.substr(0, at));
    CheckAeTitle(target.ae_title, "the called AE title");
    std::string_view host = text.substr(at + 1, colon - at - 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) throw TargetError("the PACS " + Quoted(text) + " names no host" + form);
    if (!std::all_of(host.begin(), host.end(), IsHostCharacter))
        throw TargetError("the host " + Quoted(host) + " is not a host name or address");
    target.host = std::string(host);
    const std::optional<uint16_t> port = PortNumber(text.substr(colon + 1));
    if (!port)
        throw TargetError("the port " + Quoted(text.substr(colon + 1)) + " is not a number from 1 to 65535");
    target.port = *port;
    return target;
}

std::string TargetText(const PacsTarget& target) {
    // A colon in the host marks an IPv6 address; without brackets, ::1 with port 104 would print
    // as ::1:104, where the port looks like part of the address.
    const bool ipv6 = target.host.find(':') != std::string::npos;
    return target.ae_title + "@" + (ipv6 ? "[" + target.host + "]" : target.host) + ":" +
           std::to_string(target.port);
}

}  // namespace qv::net
