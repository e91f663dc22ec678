/*
 * Registers the options of a PACS association with a command's argument reader, turns the
 * collected texts into checked settings, and merges their help lines into a command's usage. The
 * reader has to have filled NetworkArguments before AnyNetworkOption or CheckNetworkArguments can
 * say anything useful. Values stay plain text until CheckNetworkArguments, which can therefore
 * judge them together; the faults found here leave as net::TargetError.
 */
#include "cli/network_options.h"

#include <unistd.h>

#include "ui/runtime.h"

namespace qv::cli {
namespace {

// The longest wait taken: a day.
constexpr int32_t kLongestTimeout = 86400;

uint32_t TimeoutSeconds(const std::string& text) {
    int32_t seconds = 0;
    try {
        seconds = StrToInt(text);
    } catch (const EConvertError&) {
        // Text that is no number becomes 0, which the range check below refuses, so "abc" and "0"
        // get the same message; 86400 passes and 86401 does not.
        seconds = 0;
    }
    if (seconds < 1 || seconds > kLongestTimeout)
        throw net::TargetError("--timeout needs whole seconds from 1 to 86400, not '" + text + "'");
    return static_cast<uint32_t>(seconds);
}

}  // namespace

void AddNetworkOptions(ArgumentReader& reader, NetworkArguments& arguments,
                       const std::string& target_option) {
    reader.Flag({"--tls"}, arguments.tls);
    reader.Value(target_option, arguments.target);
    reader.Value("--calling-ae", arguments.calling_ae);
    reader.Value("--timeout", arguments.timeout);
    reader.Value("--cert", arguments.certificate);
    reader.Value("--key", arguments.private_key);
    reader.Value("--trust", arguments.trusted);
}

// Registers the options in a throwaway reader and asks that, so an option added to
// AddNetworkOptions is known here without a second list.
bool IsNetworkOption(const std::string& name, const std::string& target_option) {
    ArgumentReader reader(OptionSyntax::kWithEquals);
    NetworkArguments unused;
    AddNetworkOptions(reader, unused, target_option);
    return reader.Knows(name);
}

// The fields are listed by hand: a new one in NetworkArguments has to be added here too.
bool AnyNetworkOption(const NetworkArguments& arguments) {
    return arguments.target || arguments.calling_ae || arguments.timeout || arguments.certificate ||
           arguments.private_key || arguments.trusted || arguments.tls;
}

NetworkSettings CheckNetworkArguments(const NetworkArguments& arguments, const std::string& target_option) {
    if (!arguments.target) throw net::TargetError("give the PACS: " + target_option + " AE@HOST:PORT");
    NetworkSettings settings;
    settings.target = net::ParsePacsTarget(*arguments.target);
    if (arguments.calling_ae) {
        net::CheckAeTitle(*arguments.calling_ae, "the calling AE title");
        settings.options.calling_ae = *arguments.calling_ae;
    }
    if (arguments.timeout) settings.options.timeout_seconds = TimeoutSeconds(*arguments.timeout);
    const bool any_tls_file = arguments.certificate || arguments.private_key || arguments.trusted;
    // Without --tls the settings return with options.tls untouched; a TLS file given alone is
    // refused rather than silently ignored.
    if (!arguments.tls) {
        if (any_tls_file) throw net::TargetError("--cert, --key and --trust are for TLS: give --tls");
        return settings;
    }
    if (!arguments.trusted)
        throw net::TargetError("--tls needs --trust FILE, the certificate that signed the PACS's");
    // Both or neither: comparing has_value() catches either one missing its partner.
    if (arguments.certificate.has_value() != arguments.private_key.has_value())
        throw net::TargetError("--cert and --key go together: the certificate and its private key");
    for (const std::optional<std::string>* file :
         {&arguments.certificate, &arguments.private_key, &arguments.trusted}) {
        // Options not given are skipped; an unreadable file is reported here, by name, before any
        // connection settings are returned.
        if (*file && ::access((*file)->c_str(), R_OK) != 0)
            throw net::TargetError("cannot read the file " + **file);
    }
    settings.options.tls = net::TlsFiles{arguments.certificate.value_or(""),
                                         arguments.private_key.value_or(""), *arguments.trusted};
    return settings;
}

std::string UsageWithNetworkOptions(std::string_view usage, size_t indent) {
    std::string network;
    for (std::string_view lines = kNetworkOptionsHelp; !lines.empty();) {
        const size_t end = lines.find('\n') + 1;
        std::string line(lines.substr(0, end));
        lines.remove_prefix(end);
        // The search starts at 2 to pass the line's own margin, so it finds the gap after the
        // option: in "  --tls      send" the spaces go in at index 7.
        line.insert(line.find("  ", 2), indent, ' ');
        network += line;
    }
    // The usage must contain this line: otherwise find gives npos and the second substr throws
    // std::out_of_range.
    const size_t help = usage.find("  -h, --help");
    return std::string(usage.substr(0, help)) + network + std::string(usage.substr(help));
}

}  // namespace qv::cli
