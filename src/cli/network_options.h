// The options of an association with a PACS, shared by send, echo and
// convert --send: the target, the calling AE title, the timeout and TLS.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/argument_reader.h"
#include "net/pacs_target.h"

namespace qv::cli {

struct NetworkArguments {
    std::optional<std::string> target;  // AE@HOST:PORT, of --to (or convert's --send)
    std::optional<std::string> calling_ae;
    std::optional<std::string> timeout;
    std::optional<std::string> certificate;
    std::optional<std::string> private_key;
    std::optional<std::string> trusted;
    bool tls = false;
};

// Adds --tls and the network options that take a value to a command's
// reader (`target_option` names the target's, "--to" or "--send").
void AddNetworkOptions(ArgumentReader& reader, NetworkArguments& arguments, const std::string& target_option);

// Whether `name` (the part of an argument before any '=') is a network
// option, --tls included.
bool IsNetworkOption(const std::string& name, const std::string& target_option);

// Whether any network option was given at all.
bool AnyNetworkOption(const NetworkArguments& arguments);

struct NetworkSettings {
    net::PacsTarget target;
    net::AssociationOptions options;
};

// Checks the arguments together; throws net::TargetError with one line
// naming the option at fault.
NetworkSettings CheckNetworkArguments(const NetworkArguments& arguments, const std::string& target_option);

// The options' lines of a command's help (without the target's).
inline constexpr const char* kNetworkOptionsHelp =
    "  --calling-ae AE          this end's AE title (default QUORVANE)\n"
    "  --timeout S              seconds to wait for the connection and each answer (default 30)\n"
    "  --tls                    send over TLS; needs --trust, and --cert with --key for a client "
    "certificate\n"
    "  --cert FILE              this end's certificate (PEM)\n"
    "  --key FILE               the private key of --cert (PEM, not encrypted)\n"
    "  --trust FILE             the certificate (PEM) that signed the PACS's certificate\n";

// `usage` with the lines of kNetworkOptionsHelp put before its help line
// ("  -h, --help"), their descriptions `indent` columns further right to stand
// in the usage's own column.
std::string UsageWithNetworkOptions(std::string_view usage, size_t indent = 0);

}  // namespace qv::cli
