// Where a send goes: the called AE title, host and port, as one argument
// "AE@HOST:PORT", and the other settings of an association.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::net {

struct PacsTarget {
    std::string ae_title;  // the called AE title
    std::string host;      // a name or address; an IPv6 address without its brackets
    uint16_t port = 0;
};

// A refused target, option or AE title; the message is one line that names it.
class TargetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads "AE@HOST:PORT" ("ORTHANC@127.0.0.1:4242", "PACS@[::1]:104"). Throws
// TargetError naming what is wrong.
PacsTarget ParsePacsTarget(std::string_view text);

// "AE@HOST:PORT" again, as the lines name the target.
std::string TargetText(const PacsTarget& target);

// Throws TargetError unless text is an AE title: 1 to 16 characters of
// printable ASCII, no backslash, not only spaces. `what` names it in the
// message ("the called AE title").
void CheckAeTitle(std::string_view text, std::string_view what);

inline constexpr const char* kDefaultCallingAe = "QUORVANE";
inline constexpr uint32_t kDefaultTimeoutSeconds = 30;

// The files of a TLS association (PEM): this end's certificate and private
// key, and the certificates trusted to sign the PACS's. The key is only ever
// handed to DCMTK, never read or shown here.
struct TlsFiles {
    std::string certificate;
    std::string private_key;
    std::string trusted;
};

struct AssociationOptions {
    std::string calling_ae = kDefaultCallingAe;
    uint32_t timeout_seconds = kDefaultTimeoutSeconds;  // connecting, negotiating, each response
    std::optional<TlsFiles> tls;
};

}  // namespace qv::net
